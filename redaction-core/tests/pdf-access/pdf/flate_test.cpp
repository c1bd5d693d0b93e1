// Flate as the object model uses it: bounded inflation, PNG predictors of
// cross-reference streams, and stream compression.
#include <gtest/gtest.h>

#include "veskar/pdf/flate.hpp"

namespace veskar {
namespace {

TEST(PdfFlate, InflatesWithinItsCapOnly) {
  const std::string text(100000, 'a');
  auto packed = flate_encode(text);
  ASSERT_TRUE(packed.ok());
  EXPECT_EQ(flate_decode(*packed, text.size()).value(), text);
  auto capped = flate_decode(*packed, text.size() - 1);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().kind, PdfErrorKind::Limit);

  // Every level and every size (the window follows the size) reads back,
  // and none keeps the worst-case working buffer.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{700}, size_t{5000}, text.size()}) {
    std::string varied;
    for (size_t k = 0; k < size; ++k) varied.push_back(static_cast<char>('a' + (k * k / 7) % 19));
    for (const int level : {kFlateDefaultLevel, 0, 1, 9}) {
      SCOPED_TRACE(std::to_string(size) + " bytes at level " + std::to_string(level));
      auto at_level = flate_encode(varied, level);
      ASSERT_TRUE(at_level.ok());
      EXPECT_EQ(flate_decode(*at_level, size).value(), varied);
      if (level != 0 && size > 1000) EXPECT_LT(at_level->capacity(), size / 2);
    }
  }
  EXPECT_EQ(flate_encode(text, 10).error().kind, PdfErrorKind::InvalidStream);

  const std::string truncated = packed->substr(0, packed->size() / 2);
  EXPECT_EQ(flate_decode(truncated, 1 << 20).error().kind, PdfErrorKind::InvalidStream);
  EXPECT_EQ(flate_decode("not zlib at all", 1 << 20).error().kind, PdfErrorKind::InvalidStream);
  EXPECT_EQ(flate_decode("", 1 << 20).error().kind, PdfErrorKind::InvalidStream);
}

TEST(PdfFlate, PngPredictors) {
  // Two rows of three bytes: row 1 with filter None, row 2 with filter Up.
  const std::string predicted = std::string("\x00\x01\x02\x03\x02\x01\x01\x01", 8);
  auto rows = undo_predictor(predicted, 12, 1, 8, 3);
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(*rows, std::string("\x01\x02\x03\x02\x03\x04", 6));
  // Sub, Average and Paeth on one row each.
  EXPECT_EQ(undo_predictor(std::string("\x01\x05\x01\x01", 4), 11, 1, 8, 3).value(), "\x05\x06\x07");
  EXPECT_EQ(undo_predictor(std::string("\x03\x04\x02\x02", 4), 13, 1, 8, 3).value(), "\x04\x04\x04");
  EXPECT_EQ(undo_predictor(std::string("\x04\x04\x01\x01", 4), 14, 1, 8, 3).value(), "\x04\x05\x06");

  EXPECT_FALSE(undo_predictor(std::string("\x00\x01\x02", 3), 12, 1, 8, 3).ok());      // partial row
  EXPECT_FALSE(undo_predictor(std::string("\x07\x01\x02\x03", 4), 12, 1, 8, 3).ok());  // unknown filter
  EXPECT_FALSE(undo_predictor("abcd", 2, 1, 8, 3).ok());                               // TIFF not read here
  // Wide rows are checked against the data before anything is made.
  EXPECT_FALSE(undo_predictor("ab", 12, 32, 16, 1 << 24).ok());
  EXPECT_EQ(undo_predictor("", 12, 1, 8, 3).value(), "");
}

TEST(PdfFlate, ModelStreamsAndCompression) {
  Stream s;
  s.data = "plain data";
  EXPECT_EQ(decode_model_stream(s, 100).value(), "plain data");
  EXPECT_EQ(decode_model_stream(s, 5).error().kind, PdfErrorKind::Limit);

  ASSERT_TRUE(compress_stream(s).ok());
  EXPECT_TRUE(s.dict.get("Filter")->is_name("FlateDecode"));
  EXPECT_EQ(s.dict.get("Length")->as_integer(), static_cast<int64_t>(s.data.size()));
  EXPECT_EQ(decode_model_stream(s, 100).value(), "plain data");
  EXPECT_EQ(compress_stream(s).error().kind, PdfErrorKind::Type);  // already filtered

  s.dict.set("Filter", Object(Array{Object::name("FlateDecode")}));
  EXPECT_EQ(decode_model_stream(s, 100).value(), "plain data");
  s.dict.set("Filter", Object::name("LZWDecode"));
  EXPECT_EQ(decode_model_stream(s, 100).error().kind, PdfErrorKind::InvalidStream);
  s.dict.set("Filter", Object(Array{Object::name("ASCIIHexDecode"), Object::name("FlateDecode")}));
  EXPECT_EQ(decode_model_stream(s, 100).error().kind, PdfErrorKind::InvalidStream);
}

}  // namespace
}  // namespace veskar
