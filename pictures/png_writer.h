// A frame as a palette PNG: the device's 256 colours as its PLTE chunk and the frame's palette
// indices, 8 bits each, as they are. Exact, and a third of the data of an RGB picture.
#pragma once

#include "files/byte_sink.h"

struct FrameStore;

// Puts frame (width x height, through lodepng) into sink. A frame without pixels has no PNG (the
// format needs a width and a height of at least 1): the sink is marked failed, as on an encoder
// error.
void writePng(ByteSink& sink, const FrameStore& frame);
