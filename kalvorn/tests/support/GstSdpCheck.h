// GStreamer's SDP parser as an independent reader of written SDP: the
// gst-sdp-check helper prints what it read one field a line, and
// FieldsOfText prints an SDP text in the same form, so the two compare.
#pragma once

#include <string>

namespace vantorkit::test {

// What an SDP text says, one field a line, in the form gst-sdp-check prints
// (GStreamer keeps no t=, r= or z= lines, so neither does this).
std::string FieldsOfText(const std::string& text);

// GStreamer's reading of a text; `failure` says why there is none (the helper is
// built with the tests: GStreamer's SDP library is required when they are configured).
std::string GStreamerFields(const std::string& text, std::string& failure);

}  // namespace vantorkit::test
