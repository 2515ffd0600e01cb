/* Writes what the X server shows of a window, the whole of it, to a file as
 * a binary PPM, for the window tests that look at the release program
 * without a driver (where a focus ring is drawn, for one).
 *
 *   grab_window <window id> <file>
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

#include "ppm.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: grab_window <window id> <file>\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fputs("grab_window: no X display\n", stderr);
    return 1;
  }
  const Window window = (Window)strtoul(argv[1], NULL, 0);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) {
    fputs("grab_window: the window is not viewable\n", stderr);
    XCloseDisplay(display);
    return 1;
  }
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == NULL) {
    fputs("grab_window: the server answered no picture\n", stderr);
    XCloseDisplay(display);
    return 1;
  }
  FILE* file = fopen(argv[2], "wb");
  if (file == NULL) {
    perror("grab_window");
    XDestroyImage(image);
    XCloseDisplay(display);
    return 1;
  }
  write_ppm(file, image);
  const int failed = fclose(file) != 0;
  XDestroyImage(image);
  XCloseDisplay(display);
  return failed;
}
