/*
 * Shows a native folder chooser for a page call and answers that call exactly once.
 * read_folder_request checks the JSON arguments first, then open_folder_picker creates the chooser
 * and stores a PendingChoice owning the PageReply as object data on it. Three paths can settle the
 * choice: the "response" signal, an idle check queued when the chooser hides, or the freeing of
 * that data. The settled flag turns all but the first into no-ops. The reference returned at
 * creation keeps the chooser alive and is dropped by whichever of the response handler or idle
 * check settles first.
 */
#include "shell/folder_picker.h"

#include <memory>
#include <utility>

#include "records/json_value.h"
#include "records/json_writer.h"
#include "shell/gobject_ptr.h"

#ifdef __GNUC__
// GtkFileChooserNative is the portal-aware chooser of the GTK 4 release
// Debian ships; its successor arrives only with GTK 4.10.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif

namespace zelk {
namespace {

// Owns the page's reply; settle sends at most once, so response, hide and free may all call it in
// any order.
struct PendingChoice {
  explicit PendingChoice(PageReply r) : reply(std::move(r)) {}
  PageReply reply;
  bool settled = false;

  void settle(const InvokeReply& answer) {
    if (settled) return;
    settled = true;
    reply.send(answer);
  }
};

constexpr const char* k_pending = "zelk-pending-choice";

PendingChoice* pending_of(GtkNativeDialog* dialog) {
  return static_cast<PendingChoice*>(g_object_get_data(G_OBJECT(dialog), k_pending));
}

// Only an accepted chooser with a local path answers a JSON string; cancel, no file, or a file
// without a local path answers null, and a path the writer rejects answers the UTF-8 error.
void on_response(GtkNativeDialog* dialog, int response, gpointer) {
  PendingChoice* pending = pending_of(dialog);
  InvokeReply answer = std::string("null");
  if (response == GTK_RESPONSE_ACCEPT) {
    GObjectPtr<GFile> file =
        GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    char* path = file ? g_file_get_path(file.get()) : nullptr;
    if (path != nullptr) {
      JsonWriter out;
      answer = out.path(path) ? InvokeReply(out.take())
                              : std::unexpected(std::string(invalid_utf8_path_message));
      g_free(path);
    }
  }
  pending->settle(answer);
  // The chooser holds its own last reference; dropping it settles nothing more.
  g_object_unref(dialog);
}

// Runs after a hide; if no response has settled the choice by then, answers null and drops the
// creation reference that on_response would have dropped.
gboolean settle_hidden(gpointer data) {
  auto* dialog = static_cast<GtkNativeDialog*>(data);
  PendingChoice* pending = pending_of(dialog);
  if (pending != nullptr && !pending->settled) {
    pending->settle(std::string("null"));
    g_object_unref(dialog);  // the reference "response" would have dropped
  }
  return G_SOURCE_REMOVE;
}

void on_visible(GtkNativeDialog* dialog, GParamSpec*, gpointer) {
  // The chooser hides itself just before it reports a response, so a hide
  // means "cancelled" only once that response has had its chance.
  if (!gtk_native_dialog_get_visible(dialog)) {
    // The idle source holds its own reference, released by g_object_unref as its destroy notify,
    // so the chooser outlives the callback.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, settle_hidden, g_object_ref(dialog), g_object_unref);
  }
}

// Runs when the chooser's data is freed; a choice still unsettled then answers null before the
// PendingChoice is deleted.
void free_pending(gpointer data) {
  auto* pending = static_cast<PendingChoice*>(data);
  pending->settle(std::string("null"));
  delete pending;
}

}  // namespace

// Example: {"options":{"directory":true}} yields an empty title; "multiple" false or null passes,
// true or any other non-null value is refused, and a missing or non-true "directory" is refused
// before "multiple" is read.
std::expected<FolderRequest, std::string> read_folder_request(std::string_view args_json) {
  const auto invalid = [](std::string_view reason) {
    return std::unexpected("invalid args `options` for command `open`: " + std::string(reason));
  };
  auto args = parse_json_value(args_json);
  if (!args) return invalid(args.error());
  const JsonValue* options = args->find("options");
  if (options == nullptr || options->as_object() == nullptr) {
    return invalid("command open missing required key options");
  }
  FolderRequest request;
  if (const JsonValue* title = options->find("title"); title != nullptr && !title->is_null()) {
    auto text = text_from_value(*title);
    if (!text) return invalid(text.error());
    request.title = std::move(*text);
  }
  const JsonValue* directory = options->find("directory");
  if (directory == nullptr || directory->as_bool() == nullptr || !*directory->as_bool()) {
    return std::unexpected(std::string("Only a folder can be chosen here"));
  }
  if (const JsonValue* multiple = options->find("multiple");
      multiple != nullptr && !multiple->is_null() &&
      (multiple->as_bool() == nullptr || *multiple->as_bool())) {
    return std::unexpected(std::string("Only one folder can be chosen here"));
  }
  return request;
}

void open_folder_picker(GtkWindow* parent, const FolderRequest& request, PageReply reply) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser);
  gtk_native_dialog_set_modal(dialog, TRUE);
  // Owned by the chooser: whichever way it ends, the free settles the call.
  g_object_set_data_full(G_OBJECT(dialog), k_pending, new PendingChoice(std::move(reply)),
                         free_pending);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), nullptr);
  gtk_native_dialog_show(dialog);
  g_signal_connect(dialog, "notify::visible", G_CALLBACK(on_visible), nullptr);
}

}  // namespace zelk
