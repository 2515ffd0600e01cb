#include "shell/shell.h"

#include <libsoup/soup.h>
#include <pthread.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "lib/app.h"
#include "shell/app_context.h"
#include "shell/asset_serving.h"
#include "shell/display_probe.h"
#include "shell/embedded_interface.h"
#include "shell/focus_cycle.h"
#include "shell/folder_picker.h"
#include "shell/gobject_ptr.h"
#include "shell/page_bridge.h"
#include "shell/page_message.h"
#include "shell/page_origin.h"
#include "shell/page_request.h"
#include "shell/runtime_folder.h"
#include "shell/window_background.h"

// From the compiled-in window icon resource (config/icons.gresource.xml).
extern "C" void zelk_window_icon_register_resource(void);

namespace zelk {
namespace {

// A development build (ZELK_DEV_SERVER, never a release) loads the page from
// the development server instead of the embedded pages.
#ifdef ZELK_DEV_SERVER
constexpr bool k_dev_server = true;
#else
constexpr bool k_dev_server = false;
#endif

// Everything the main thread keeps for the life of the process.
struct Shell {
  ShellOptions options;
  AppContext context;
  PageSource source;
  std::string invoke_key = make_invoke_key();
  BridgeRoutes routes;
  std::shared_ptr<State> state;
  GtkApplication* app = nullptr;
  GtkWindow* window = nullptr;  // owned by the application
  WebKitWebView* web_view = nullptr;
  PageMessage message;
  // Set when the start failed after GTK took over the main loop; the loop
  // then runs only until the error window is closed.
  bool start_failed = false;
  // Polls the development server while the page waits for it.
  guint dev_server_poll = 0;
};

void fatal(std::string_view message) {
  std::fprintf(stderr, "Zelk could not start: %.*s\n", static_cast<int>(message.size()),
               message.data());
}

// What setup's failure meant for the user: which folder could not be had.
std::string start_failure_text(const std::string& failure) {
  auto folder = chosen_data_folder();
  if (!folder) return "the local application-data folder could not be found: " + failure;
  return "the data folder " + (folder->empty() ? std::string("(the working folder)") : *folder) +
         " could not be made or read: " + failure;
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  auto path = path_in_origin(webkit_uri_scheme_request_get_uri(request), embedded_origin());
  auto served = path ? serve_asset(shell.context, *path)
                     : std::unexpected(std::string("Only zelk://localhost/ is served"));
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(served->body.size());
  auto* body = new std::string(std::move(served->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  const std::string type(served->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (served->policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A driver session opens on a blank page before it navigates.
  const bool blank = shell.options.automation_allowed && g_strcmp0(uri, "about:blank") == 0;
  if (blank || navigation_allowed(shell.source, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void load_start_page(Shell& shell) {
  shell.message.hide();
  webkit_web_view_load_uri(shell.web_view, shell.source.start_uri.c_str());
}

// The page is gone, but not the core: a run or an undo goes on and journals
// every move, and the reloaded page asks the core for its state again.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const bool memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  std::fprintf(stderr, "Zelk: The page stopped unexpectedly (%s)\n",
               memory ? "it used more memory than it may" : "its web process ended");
  shell.message.show(
      "The page stopped unexpectedly",
      std::string(memory ? "It used more memory than it may. " : "") +
          "Your files are safe: anything Zelk was doing goes on, and every move is kept in "
          "History & undo.",
      "Reload", [&shell] { load_start_page(shell); });
}

void poll_dev_server(Shell& shell);

// A development build whose server is not running: say so, and load the
// page once the server answers.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!shell.source.dev_server || !path_in_origin(uri, shell.source.origin)) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  const std::string address =
      shell.source.origin.host + ":" + std::to_string(shell.source.origin.port);
  std::fprintf(stderr, "Zelk: the development server is not running on %s\n", address.c_str());
  shell.message.show("The development server is not running",
                     "Nothing answers on " + address +
                         ". Start it with “npm run dev” in the ui folder; the page loads as "
                         "soon as it answers.",
                     "", nullptr);
  if (shell.dev_server_poll == 0) {
    shell.dev_server_poll = g_timeout_add(
        500,
        +[](gpointer data) -> gboolean {
          poll_dev_server(*static_cast<Shell*>(data));
          return G_SOURCE_CONTINUE;
        },
        &shell);
  }
  return TRUE;
}

void poll_dev_server(Shell& shell) {
  static bool trying = false;
  if (trying) return;
  trying = true;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 1);
  g_socket_client_connect_to_host_async(
      client, shell.source.origin.host.c_str(), static_cast<guint16>(shell.source.origin.port),
      nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        Shell& shell = *static_cast<Shell*>(data);
        trying = false;
        GSocketConnection* connection =
            g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
        g_object_unref(source);
        if (connection == nullptr) return;
        g_object_unref(connection);
        if (shell.dev_server_poll != 0) g_source_remove(std::exchange(shell.dev_server_poll, 0));
        load_start_page(shell);
      },
      &shell);
}

gboolean suppress_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // The page has its own dialog; alert, confirm and prompt show nothing, and
  // a confirm answers "no".
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

gboolean on_close_request(GtkWindow*, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  return shell.state && prevent_close_while_busy(*shell.state) ? TRUE : FALSE;
}

// The view asks to be closed when a driver's session ends (the driver closes
// the windows it drove) or the page calls window.close(). The window closes
// as by its close button: the close guard still holds while an operation runs,
// and the last window's end ends the program.
void on_view_close(WebKitWebView*, gpointer data) {
  const Shell& shell = *static_cast<const Shell*>(data);
  if (shell.window != nullptr) gtk_window_close(shell.window);
}

void route_plugin(Shell& shell, std::string_view command, std::string_view args_json,
                  PageReply reply) {
  const std::string label = shell.context.window.label;
  if (!plugin_command_allowed(shell.context, command, label)) {
    reply.send(std::unexpected(std::string(command) + " not allowed on window " + label));
    return;
  }
  if (command == "plugin:dialog|open") {
    auto request = read_folder_request(args_json);
    if (!request) {
      reply.send(std::unexpected(std::move(request.error())));
      return;
    }
    open_folder_picker(shell.window, *request, std::move(reply));
    return;
  }
  reply.send(std::unexpected(command_not_found(command)));
}

WebKitWebView* create_web_view(Shell& shell) {
  WebKitWebContext* web_context = webkit_web_context_new();
  const char* scheme = embedded_origin().scheme.c_str();
  webkit_web_context_register_uri_scheme(web_context, scheme, serve_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure: the page needs a secure context (crypto.randomUUID). CORS: the
  // module script is fetched in CORS mode from its own origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // WebKit's user-script patterns name no port; the navigation policy keeps
  // the window on the page's own port.
  PageOrigin bridge_origin = shell.source.origin;
  bridge_origin.port = -1;
  install_page_bridge(content, bridge_origin.text(), shell.invoke_key, shell.routes);

  if (shell.options.automation_allowed) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(
        web_context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                             return static_cast<Shell*>(data)->web_view;
                           }),
                           data);
        }),
        &shell);
  }

  // The page keeps nothing in the view (no cookies, cache or storage of its
  // own worth keeping), so WebKit gets a session that writes no folders: the
  // program's only files are those of its data folder.
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "network-session", session,
                   "user-content-manager", content, "is-controlled-by-automation",
                   shell.options.automation_allowed ? TRUE : FALSE, nullptr));
  g_object_unref(session);
  attach_page_bridge_view(content, view);
  g_object_unref(content);
  // The view keeps its context; the scheme handler's data, the shell, lives longer.
  g_object_unref(web_context);

  const uint8_t* rgba = shell.context.window.background;
  const GdkRGBA background{rgba[0] / 255.0f, rgba[1] / 255.0f, rgba[2] / 255.0f, rgba[3] / 255.0f};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(suppress_script_dialog), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &shell);
  return view;
}

void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.context.window;
  GtkWidget* window = gtk_application_window_new(shell.app);
  gtk_widget_set_name(window, config.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_widget_set_size_request(window, config.min_width, config.min_height);
  zelk_window_icon_register_resource();
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(gtk_widget_get_display(window)),
                                   "/app/brindlewick/zelk/icons");
  gtk_window_set_icon_name(GTK_WINDOW(window), shell.context.package.identifier.c_str());
  shell.web_view = create_web_view(shell);
  gtk_window_set_child(GTK_WINDOW(window), shell.message.wrap(GTK_WIDGET(shell.web_view)));
  keep_focus_cycling_through(GTK_WINDOW(window), GTK_WIDGET(shell.web_view));
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), &shell);
  set_window_background(GTK_WINDOW(window), config.background);
  shell.window = GTK_WINDOW(window);
}

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (shell.window != nullptr) {
    int count = 0;
    char** argv = g_application_command_line_get_arguments(command_line, &count);
    std::vector<std::string> arguments(argv, argv + count);
    g_strfreev(argv);
    const char* cwd = g_application_command_line_get_cwd(command_line);
    focus_main_window(GTK_APPLICATION(app), arguments, cwd != nullptr ? cwd : "");
    return 0;
  }
  // A second start while the failed start's window is open shows that
  // window again rather than trying once more.
  if (shell.start_failed) {
    GtkWindow* failure = gtk_application_get_active_window(GTK_APPLICATION(app));
    if (failure != nullptr) gtk_window_present(failure);
    return 0;
  }
  // Set up before the window is made: a failed start never shows a window
  // that it then has to take down again.
  auto state = setup();
  if (!state) {
    const std::string text = start_failure_text(state.error());
    fatal(text);
    shell.start_failed = true;
    show_start_failure(GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(app))), text);
    return 1;
  }
  shell.state = std::move(*state);
  create_main_window(shell);
  load_start_page(shell);
  gtk_window_present(shell.window);
  return 0;
}

struct ContextJob {
  const EmbeddedInterface* ui;
  std::optional<std::expected<AppContext, std::string>> result;
};

void* make_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result = build_app_context(*job->ui);
  return nullptr;
}

// The exit status of a start that ends at a step; none when it goes on.
using StartEnd = std::optional<int>;

// The display variables as the start found them.
struct Displays {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");

  bool any() const {
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
  }
  std::string name() const { return x != nullptr && *x != '\0' ? x : wayland; }
};

void connect_routes(Shell& shell) {
  shell.routes.plugin = [&shell](std::string_view command, std::string_view args, PageReply reply) {
    route_plugin(shell, command, args, std::move(reply));
  };
  shell.routes.core = [&shell](std::string_view command, std::string_view args, Responder respond) {
    handle_invoke(shell.state, command, args, std::move(respond));
  };
}

// The application context, made on a thread of its own with a stack of a
// known size, and the page source it gives.
StartEnd load_context(Shell& shell) {
  ContextJob job{&embedded_interface(), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, make_context, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    return 1;
  }
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "failed to make the generated application context: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    return 101;
  }
  shell.context = std::move(**job.result);
  auto source = page_source(shell.context, k_dev_server || shell.options.dev_server);
  if (!source) {
    fatal(source.error());
    return 1;
  }
  shell.source = std::move(*source);
  return std::nullopt;
}

// The program's names for the desktop, then its application, not yet
// registered.
StartEnd make_application(Shell& shell, GObjectPtr<GtkApplication>& app) {
  const std::string& identifier = shell.context.package.identifier;
  if (!g_application_id_is_valid(identifier.c_str())) {
    fatal("invalid application identifier " + identifier);
    return 1;
  }
  g_set_application_name(shell.context.package.product_name.c_str());
  // On X11 the window's class comes from the program name; the desktop entry
  // matches its windows by the identifier (StartupWMClass), as Wayland does
  // by the application id.
  g_set_prgname(identifier.c_str());
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (shell.options.automation_allowed) {
    flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
  }
  app = GObjectPtr<GtkApplication>::adopt(gtk_application_new(identifier.c_str(), flags));
  shell.app = app.get();
  g_signal_connect(app.get(), "command-line", G_CALLBACK(on_command_line), &shell);
  return std::nullopt;
}

// Before the application registers, which starts GTK: GTK's own failure to
// open a display ends the process with a bare warning.
StartEnd open_display(const Displays& displays, const std::string& wayland_as_named) {
  if (auto silent = silent_display(displays_gtk_tries(DisplayEnvironment::current()),
                                   std::chrono::seconds(5))) {
    const bool renamed = silent->kind == DisplayKind::wayland && !wayland_as_named.empty();
    fatal("the display " + (renamed ? wayland_as_named : silent->name) + " does not answer");
    return 1;
  }
  if (!gtk_init_check()) {
    fatal("cannot open the display " + displays.name());
    return 1;
  }
  return std::nullopt;
}

StartEnd register_application(GtkApplication* app) {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    fatal(error->message);
    g_error_free(error);
    return 1;
  }
  return std::nullopt;
}

}  // namespace

void focus_main_window(GtkApplication* app, const std::vector<std::string>&, std::string_view) {
  for (GList* item = gtk_application_get_windows(app); item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(window)), "main") != 0) continue;
    if (gtk_window_get_child(window) == nullptr) continue;
    gtk_window_unminimize(window);
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
    gtk_window_present(window);
    return;
  }
}

int run(int argc, char** argv, const ShellOptions& options) {
  // Before GTK or WebKit read the environment, and before any thread.
  // As the user named it: a relative name may be made absolute below.
  const char* named_wayland = std::getenv("WAYLAND_DISPLAY");
  const std::string wayland_as_named = named_wayland != nullptr ? named_wayland : "";
  give_webkit_a_runtime_folder();
  const Displays displays;
  if (!displays.any()) {
    fatal("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    return 1;
  }

  // A static: signal handlers and the scheme handler point into it for as
  // long as GTK and WebKit run, which is until the process ends.
  static Shell shell;
  shell.options = options;
  connect_routes(shell);
  if (const StartEnd ended = load_context(shell)) return *ended;
  GObjectPtr<GtkApplication> app;
  if (const StartEnd ended = make_application(shell, app)) return *ended;
  if (const StartEnd ended = open_display(displays, wayland_as_named)) return *ended;
  if (const StartEnd ended = register_application(app.get())) return *ended;
  const int status = g_application_run(G_APPLICATION(app.get()), argc, argv);
  return shell.start_failed ? 1 : status;
}

}  // namespace zelk
