#include "shell/window_background.h"

#include <fmt/format.h>

#include <bit>
#include <string>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace zelk {
namespace {

#ifdef GDK_WINDOWING_X11
// One 8-bit channel scaled into the bits of `mask`.
unsigned long channel(unsigned long mask, uint8_t value) {
  const int bits = std::popcount(mask);
  const unsigned long top = (1UL << bits) - 1;
  return ((value * top + 127) / 255) << std::countr_zero(mask);
}

// Without it the server shows whatever lay under the window (black on a bare
// X server) until the toolkit's first frame arrives.
void set_server_background(GtkWindow* window, const uint8_t rgba[4]) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_X11_DISPLAY(display)) return;
  gtk_widget_realize(GTK_WIDGET(window));
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (surface == nullptr || !GDK_IS_X11_SURFACE(surface)) return;
  // GTK 4.18 deprecates these with the whole X11 backend, and offers nothing
  // in their place: the server background is an X11 thing.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const Window xid = gdk_x11_surface_get_xid(surface);
  G_GNUC_END_IGNORE_DEPRECATIONS
  XWindowAttributes attributes;
  if (XGetWindowAttributes(xdisplay, xid, &attributes) == 0) return;
  const Visual* visual = attributes.visual;
  if (visual == nullptr || visual->c_class != TrueColor) return;
  unsigned long pixel = channel(visual->red_mask, rgba[0]) | channel(visual->green_mask, rgba[1]) |
                        channel(visual->blue_mask, rgba[2]);
  const unsigned long colour_bits = visual->red_mask | visual->green_mask | visual->blue_mask;
  if (attributes.depth == 32) pixel |= channel(0xffffffffUL & ~colour_bits, rgba[3]);
  XSetWindowBackground(xdisplay, xid, pixel);
}
#endif

}  // namespace

void set_window_background(GtkWindow* window, const uint8_t rgba[4]) {
  const std::string css = fmt::format("window#{} {{ background-color: rgba({}, {}, {}, {:.4f}); }}",
                                      gtk_widget_get_name(GTK_WIDGET(window)), rgba[0], rgba[1],
                                      rgba[2], rgba[3] / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
#if GTK_CHECK_VERSION(4, 12, 0)
  gtk_css_provider_load_from_string(provider, css.c_str());
#else
  gtk_css_provider_load_from_data(provider, css.c_str(), -1);
#endif
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                             GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
#ifdef GDK_WINDOWING_X11
  set_server_background(window, rgba);
#endif
}

}  // namespace zelk
