// Watches the first frames of a window as the X server shows them, for the
// window tests: waits for a viewable top-level window with the given title,
// then reads a grid of points over its middle as fast as the server answers,
// printing one line per change: "uniform rrggbb" when every point has one
// colour, "mixed" otherwise. Ends after `frames` changes or `timeout_ms`.
// With a folder, each printed frame is also saved there as frame-N.ppm.
//   watch_first_frames TITLE FRAMES TIMEOUT_MS [FOLDER]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ppm.h"

static long now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static Window find_window(Display* display, Window parent, const char* title) {
  Window root_return, parent_return, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    char* name = NULL;
    if (attributes.map_state == IsViewable && XFetchName(display, children[i], &name) && name) {
      if (strcmp(name, title) == 0) found = children[i];
      XFree(name);
    }
    if (found == 0) found = find_window(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

static void save_frame(XImage* image, const char* folder, int number) {
  char name[4096];
  snprintf(name, sizeof name, "%s/frame-%d.ppm", folder, number);
  FILE* file = fopen(name, "wb");
  if (!file) return;
  write_ppm(file, image);
  fclose(file);
}

static int ignore_errors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s TITLE FRAMES TIMEOUT_MS [FOLDER]\n", argv[0]);
    return 2;
  }
  const int frames = atoi(argv[2]);
  const long end = now_ms() + atol(argv[3]);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  // The window may go away between two requests.
  XSetErrorHandler(ignore_errors);
  Window window = 0;
  while (window == 0 && now_ms() < end)
    window = find_window(display, DefaultRootWindow(display), argv[1]);
  if (window == 0) {
    fprintf(stderr, "no window titled %s\n", argv[1]);
    return 1;
  }
  char last[32] = "";
  int printed = 0;
  while (printed < frames && now_ms() < end) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) break;
    const int width = attributes.width, height = attributes.height;
    XImage* image = XGetImage(display, window, width / 8, height / 8, width * 3 / 4, height * 3 / 4,
                              AllPlanes, ZPixmap);
    if (!image) continue;
    unsigned long first = XGetPixel(image, 0, 0);
    int uniform = 1;
    for (int y = 0; y < image->height && uniform; y += 7) {
      for (int x = 0; x < image->width; x += 7) {
        if (XGetPixel(image, x, y) != first) {
          uniform = 0;
          break;
        }
      }
    }
    char line[32];
    if (uniform) {
      snprintf(line, sizeof line, "uniform %06lx", first & 0xffffff);
    } else {
      snprintf(line, sizeof line, "mixed");
    }
    if (strcmp(line, last) != 0 && argc == 5) save_frame(image, argv[4], printed);
    XDestroyImage(image);
    if (strcmp(line, last) != 0) {
      printf("%s\n", line);
      fflush(stdout);
      strcpy(last, line);
      ++printed;
    }
  }
  XCloseDisplay(display);
  return 0;
}
