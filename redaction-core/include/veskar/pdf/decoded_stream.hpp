// DecodedStream: the decoded bytes of a stream object and how far decoding
// got. Every value other than Complete means the content was not read in full.
#pragma once

#include <string>

namespace veskar {

enum class DecodeStatus {
  Complete,    // every filter undone and the whole result fits the cap
  Incomplete,  // decoding stopped early; the bytes are what was obtained
  Encoded,     // the chain is not supported or its first filter failed
  External,    // the data is declared in an external file (/F)
};

struct DecodedStream {
  std::string data;
  DecodeStatus status = DecodeStatus::Complete;
};

}  // namespace veskar
