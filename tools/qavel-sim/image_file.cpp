/*
 * Carries a picture from a path to palette indices in one chain, which loadImageFrame runs in
 * order: open and vet the file, read its header, check the size, decode to an SDL surface, flatten
 * to 0x00RRGGBB, shrink or crop, look up colours. The header reader and the decoder share one open
 * FILE, so both see the same file even if the path is renamed meanwhile. Loading steps report
 * failure through an error string, and loadRgbImage puts the path in front of it.
 */
#include "tools/qavel-sim/image_file.h"

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/qavel-sim/picture_header.h"

namespace qsim {

namespace {

// Returns the raw pixel value in the surface's own format (a palette index when a pixel is one
// byte), which SDL_GetRGBA then decodes. Rows are stepped by pitch, which counts bytes and may
// include padding beyond the last pixel. The surface must already be locked if it needs locking.
std::uint32_t readPixel(const SDL_Surface* s, int x, int y) {
  const std::uint8_t* p =
      static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
  switch (s->format->BytesPerPixel) {
    case 1:
      return *p;
    case 2: {
      std::uint16_t v;
      // Copied rather than read through a cast pointer, which would break alignment and aliasing
      // rules.
      std::memcpy(&v, p, 2);
      return v;
    }
    case 3:
      // No integer type is three bytes wide, so the value is put together in the machine's byte
      // order, as SDL's channel masks expect.
      if (SDL_BYTEORDER == SDL_BIG_ENDIAN) return (p[0] << 16) | (p[1] << 8) | p[2];
      return p[0] | (p[1] << 8) | (p[2] << 16);
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

}  // namespace

// An unknown name leaves fit as it was.
bool fitFromName(const std::string& name, Fit& fit) {
  if (name == "scale") {
    fit = Fit::Scale;
    return true;
  }
  if (name == "crop") {
    fit = Fit::Crop;
    return true;
  }
  return false;
}

RgbImage surfaceToRgb(SDL_Surface* surface) {
  RgbImage image;
  image.width = surface->w;
  image.height = surface->h;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  // Some surfaces have valid pixels only while locked, so the lock spans the whole copy.
  const bool lock = SDL_MUSTLOCK(surface);
  if (lock) SDL_LockSurface(surface);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      Uint8 r, g, b, a;
      SDL_GetRGBA(readPixel(surface, x, y), surface->format, &r, &g, &b, &a);
      // Laid on black: each channel weighted by its opacity.
      r = static_cast<Uint8>((r * a + 127) / 255);
      // Adding 127 before dividing rounds to the nearest value: 200 at opacity 128 gives 25727 /
      // 255 = 100. Opacity 255 leaves a channel unchanged and 0 makes it black; a format without
      // alpha reports 255.
      g = static_cast<Uint8>((g * a + 127) / 255);
      b = static_cast<Uint8>((b * a + 127) / 255);
      image.pixels[static_cast<std::size_t>(y) * image.width + x] =
          (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    }
  }
  if (lock) SDL_UnlockSurface(surface);
  return image;
}

// Each side is held to the limit by itself, so 8193 x 1 is refused although it has few pixels. The
// 64-bit parameters let a header's size be compared and printed before it is narrowed to int.
bool checkPictureSize(std::int64_t width, std::int64_t height, std::string& error) {
  if (width <= kMaxPictureSide && height <= kMaxPictureSide) return true;
  error = std::to_string(width) + " x " + std::to_string(height) +
          " pixels is above the limit of " + std::to_string(kMaxPictureSide) + " x " +
          std::to_string(kMaxPictureSide);
  return false;
}

namespace {

// The decoder for the format the header told, called directly: SDL_image's own choice could
// differ from it (IMG_Load takes a name ending in .tga for TGA whatever the file holds).
SDL_Surface* decode(PictureFormat format, SDL_RWops* in) {
  switch (format) {
    case PictureFormat::Bmp:
      return IMG_LoadBMP_RW(in);
    case PictureFormat::Gif:
      return IMG_LoadGIF_RW(in);
    case PictureFormat::Jpeg:
      return IMG_LoadJPG_RW(in);
    case PictureFormat::Png:
      return IMG_LoadPNG_RW(in);
    case PictureFormat::Pnm:
      return IMG_LoadPNM_RW(in);
    case PictureFormat::Tga:
      return IMG_LoadTGA_RW(in);
  }
  return nullptr;
}

// The header read, the size checked, and the picture decoded, from one open file.
SDL_Surface* loadSurface(std::FILE* file, const std::string& path, std::string& error) {
  PictureHeader header;
  if (!readPictureHeader(file, path, header, error) ||
      !checkPictureSize(header.width, header.height, error)) {
    return nullptr;
  }
  // Reading the header moved the file position, and the decoders start from wherever the stream
  // stands.
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    error = std::string("cannot read it: ") + std::strerror(errno);
    return nullptr;
  }
  // The 0 leaves ownership of the FILE with loadRgbImage: closing the RWops frees only the
  // wrapper.
  SDL_RWops* in = SDL_RWFromFP(file, 0);
  if (in == nullptr) {
    error = SDL_GetError();
    return nullptr;
  }
  SDL_Surface* surface = decode(header.format, in);
  SDL_RWclose(in);
  if (surface == nullptr) {
    error = SDL_GetError();
    return nullptr;
  }
  // The header readers follow the decoders; should one ever differ, the copy is still not made.
  if (!checkPictureSize(surface->w, surface->h, error)) {
    SDL_FreeSurface(surface);
    return nullptr;
  }
  return surface;
}

// What a path names when it is no file, for the message.
const char* notAFile(mode_t mode) {
  // Null means a regular file, the one kind accepted. Symlinks do not show up here because stat
  // and fstat describe their target.
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// True means refused, with error filled in.
bool refuseNotAFile(const struct stat& info, std::string& error) {
  const char* what = notAFile(info.st_mode);
  if (what == nullptr) return false;
  error = std::string("not a picture file but ") + what + "; name a picture file";
  return true;
}

// Opens a picture: a file, or a symlink to one. Anything else is refused before it is opened: a
// FIFO would hold the open until someone wrote to it, and a serial port would have its lines
// raised. Opened without waiting and looked at again, in case the name changed in between.
std::FILE* openPicture(const std::string& path, std::string& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  if (refuseNotAFile(info, error)) return nullptr;
  // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  // fstat asks about the descriptor itself, so this second answer holds whatever happens to the
  // name afterwards.
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (refuseNotAFile(info, error)) {
    ::close(fd);
    return nullptr;
  }
  // Only the open had to avoid waiting; reads through stdio should block as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // From here the FILE owns the descriptor and fclose closes it. If fdopen fails, ownership stays
  // here, and errno is turned into text before close can change it.
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace

// image is assigned only on success.
bool loadRgbImage(const std::string& path, RgbImage& image, std::string& error) {
  std::FILE* file = openPicture(path, error);
  if (file == nullptr) {
    error = path + ": " + error;
    return false;
  }
  SDL_Surface* surface = loadSurface(file, path, error);
  std::fclose(file);
  if (surface == nullptr) {
    error = path + ": " + error;
    return false;
  }
  image = surfaceToRgb(surface);
  SDL_FreeSurface(surface);
  return true;
}

RgbImage fitImage(const RgbImage& image, int max_width, int max_height, Fit fit) {
  // Negative limits count as 0, and a zero limit takes the crop branch, giving an image without
  // pixels.
  max_width = std::max(0, max_width);
  max_height = std::max(0, max_height);
  if (image.width <= max_width && image.height <= max_height) return image;

  RgbImage out;
  if (fit == Fit::Crop || max_width == 0 || max_height == 0) {
    out.width = std::min(image.width, max_width);
    out.height = std::min(image.height, max_height);
    // An odd surplus leaves the extra pixel on the right or bottom: 10 columns cut to 7 give left
    // = 1, dropping one column on the left and two on the right.
    const int left = (image.width - out.width) / 2;
    const int top = (image.height - out.height) / 2;
    out.pixels.reserve(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y) {
      const auto row = image.pixels.begin() + static_cast<std::ptrdiff_t>(top + y) * image.width;
      out.pixels.insert(out.pixels.end(), row + left, row + left + out.width);
    }
    return out;
  }

  // The side that overflows most sets the factor; the other keeps the aspect ratio.
  const long long w = image.width, h = image.height;
  // Compares w / max_width with h / max_height by cross-multiplying, which loses no fraction. For
  // 4000 x 3000 into 320 x 256, 1024000 >= 960000, so the width becomes 320 and the height 3000 *
  // 320 / 4000 = 240. The minimum of 1 keeps a very flat or narrow picture from vanishing.
  if (w * max_height >= h * max_width) {
    out.width = max_width;
    out.height = static_cast<int>(std::max(1LL, h * max_width / w));
  } else {
    out.height = max_height;
    out.width = static_cast<int>(std::max(1LL, w * max_height / h));
  }
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y) {
    // Each row's span ends where the next begins, so no source row is skipped or counted twice: 5
    // rows into 3 give 0-1, 1-3 and 3-5, ends excluded. Columns work the same way, and the + 1
    // keeps n above zero.
    const int y0 = static_cast<int>(h * y / out.height);
    const int y1 = std::max(y0 + 1, static_cast<int>(h * (y + 1) / out.height));
    for (int x = 0; x < out.width; ++x) {
      const int x0 = static_cast<int>(w * x / out.width);
      const int x1 = std::max(x0 + 1, static_cast<int>(w * (x + 1) / out.width));
      // 64 bits because one output pixel may cover a huge area: 8192 x 8192 pixels of 255 sum to
      // about 17 billion.
      std::uint64_t r = 0, g = 0, b = 0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const std::uint32_t c = image.pixels[static_cast<std::size_t>(sy) * image.width + sx];
          r += (c >> 16) & 0xFF;
          g += (c >> 8) & 0xFF;
          b += c & 0xFF;
        }
      }
      // Half of n is added before dividing to round to nearest: a sum of 7 over 4 pixels gives 9 /
      // 4 = 2, not 1.
      const std::uint64_t n = static_cast<std::uint64_t>(y1 - y0) * (x1 - x0);
      out.pixels[static_cast<std::size_t>(y) * out.width + x] = static_cast<std::uint32_t>(
          (((r + n / 2) / n) << 16) | (((g + n / 2) / n) << 8) | ((b + n / 2) / n));
    }
  }
  return out;
}

// Both sides are row-major, so one straight walk keeps every pixel in place.
Frame mapToPalette(const RgbImage& image, ColourMap& colours) {
  Frame frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.pixels.reserve(image.pixels.size());
  for (std::uint32_t c : image.pixels) frame.pixels.push_back(colours.nearest(c));
  return frame;
}

// Fitting comes before mapping because averaging needs real colours; the mean of two palette
// indices would be an unrelated colour. frame is left alone when loading fails.
bool loadImageFrame(const std::string& path, int max_width, int max_height, Fit fit,
                    ColourMap& colours, Frame& frame, std::string& error) {
  RgbImage image;
  if (!loadRgbImage(path, image, error)) return false;
  frame = mapToPalette(fitImage(image, max_width, max_height, fit), colours);
  return true;
}

}  // namespace qsim
