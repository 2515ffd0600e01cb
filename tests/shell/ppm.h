/* An X server's picture written as a binary PPM: what the window tests'
 * helpers save of a window, for the tests to read back. */
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>

static inline void write_ppm(FILE* file, XImage* image) {
  fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned char rgb[3] = {(pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff};
      fwrite(rgb, 1, 3, file);
    }
  }
}
