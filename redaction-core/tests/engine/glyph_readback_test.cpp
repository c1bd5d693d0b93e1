// How a glyph's claimed text is judged against what the recogniser read of
// its drawing, alone, in a row of its font's glyphs and repeated as a word
// of its own: case, accents and the shapes a recogniser confuses are no
// difference; only two confident readings that agree on another letter or
// digit count against a glyph; a glyph claiming several letters keeps them
// only when a reading reads them.
#include <gtest/gtest.h>

#include <string>

#include "veskar/evidence/glyph_readback.hpp"

namespace veskar {
namespace {

// Feeds literal recogniser readings to judge_face_reading and compares the verdict, so no font is
// drawn and no recogniser runs here. A ReadingCase is one row: a claimed text, up to three
// readings of the glyph and the verdict wanted. A single test loops over the rows and hands the
// readings on unchanged. The rows share no state, so their order carries no meaning and a new rule
// can be pinned by adding a row.
struct ReadingCase {
  const char* name;
  // Text the font claims for the glyph, with several letters for a ligature. Characters outside
  // ASCII are spelt as UTF-8 byte escapes, so the encoding of the source cannot alter them.
  const char* claim;
  // A reading is a text and a confidence. Empty text with confidence 0 stands for a reading that
  // gave nothing; if no reading gives more, a single claimed letter stays Undetermined.
  GlyphReading alone;
  GlyphReading in_row;
  FaceRead want;
  // Stands after the verdict so that rows without a third reading can leave it out and get an
  // empty one. A full reading of one repeated letter holds it three times, such as "ooo" for o.
  GlyphReading repeated = {};
};

// Two confident readings must agree before a claim is contradicted. For a claimed e, ")" at 88 and
// "o" at 99 disagree, but "ooo" at 95 backs the o, which gives OtherLetters. In the row where
// "ooo" has a confidence of 40 that backing is lost, and the verdict is Undetermined.
TEST(GlyphReadback, JudgesAClaimAgainstItsReadings) {
  // Length matters too. Claiming ffi and reading "ff" is Confirmed, as one thin letter of three
  // may drop out, but claiming fl and reading "f" gives UnreadLetters unless a repeated "flflfl"
  // supplies both. A W read as "Me" throughout is OtherLetters, while a p read as "pa" throughout
  // stays Undetermined because the claimed letter is in the reading.
  const ReadingCase cases[] = {
      {"the letter read alone and in its row", "a", {"a", 96}, {"a", 97}, FaceRead::Confirmed},
      {"case is no difference", "A", {"a", 90}, {"a", 90}, FaceRead::Confirmed},
      {"a lone glyph read twice over in both cases", "C", {"Cc", 64}, {"c", 90}, FaceRead::Confirmed},
      {"an accent is no difference", "\xC3\xA9", {"e", 95}, {"e", 95}, FaceRead::Confirmed},
      {"an accent the recogniser does not know",
       "\xC4\x8D",
       {"\xC3\xA9", 92},
       {"\xC3\xA9", 99},
       FaceRead::Undetermined},
      {"one reading agreeing is enough", "g", {"4", 61}, {"g", 95}, FaceRead::Confirmed},
      {"l read as 1 and I", "l", {"1", 93}, {"I", 80}, FaceRead::Confirmed},
      {"I read as l", "I", {"l", 90}, {"l", 90}, FaceRead::Confirmed},
      {"1 read as l", "1", {"l", 85}, {"l", 85}, FaceRead::Confirmed},
      {"O read as 0", "O", {"0", 95}, {"0", 95}, FaceRead::Confirmed},
      {"0 read as o", "0", {"o", 95}, {"O", 95}, FaceRead::Confirmed},
      {"S read as 5", "S", {"5", 90}, {"5", 90}, FaceRead::Confirmed},
      {"Z read as 2", "z", {"2", 90}, {"2", 90}, FaceRead::Confirmed},
      {"b read as 6", "b", {"6", 90}, {"6", 90}, FaceRead::Confirmed},
      {"g read as 9 and q", "g", {"9", 90}, {"q", 90}, FaceRead::Confirmed},
      {"another letter read alike twice", "A", {"W", 95}, {"w", 91}, FaceRead::OtherLetters},
      {"a digit drawn for a letter", "e", {"7", 92}, {"7", 88}, FaceRead::OtherLetters},
      {"a letter drawn for a digit", "4", {"h", 92}, {"H", 88}, FaceRead::OtherLetters},
      {"two readings that disagree", "V", {"4", 67}, {"y", 80}, FaceRead::Undetermined},
      {"a reading below the confidence asked", "j", {"5", 86}, {"5", 40}, FaceRead::Undetermined},
      {"read alone only", "r", {"x", 76}, {"", 0}, FaceRead::Undetermined},
      {"read as a symbol", "o", {"\xC2\xB0", 82}, {"\xC2\xB0", 82}, FaceRead::Undetermined},
      {"read as letters of two kinds", "O", {"fe)", 41}, {"fe", 90}, FaceRead::Undetermined},
      {"nothing read", "k", {"", 0}, {"", 0}, FaceRead::Undetermined},
      {"a claim of no letter", "?", {"2", 79}, {"2", 79}, FaceRead::NotNeeded},
      {"a claim of white space", " ", {"", 0}, {"", 0}, FaceRead::NotNeeded},
      {"a Greek letter", "\xCE\xB1", {"a", 90}, {"a", 90}, FaceRead::NotReadable},
      {"the long s read as the f it looks like", "\xC5\xBF", {"f", 97}, {"f", 97}, FaceRead::Confirmed},
      {"the long s read as another letter", "\xC5\xBF", {"t", 97}, {"t", 97}, FaceRead::Undetermined},
      {"a ligature read as its letters", "fi", {"fi", 99}, {"", 0}, FaceRead::Confirmed},
      {"a ligature read as its one character", "ffl", {"\xEF\xAC\x84", 93}, {"", 0}, FaceRead::Confirmed},
      {"a ligature claimed as one character", "\xEF\xAC\x81", {"fi", 99}, {"", 0}, FaceRead::Confirmed},
      {"three letters with a thin one dropped", "ffi", {"ff", 98}, {"", 0}, FaceRead::Confirmed},
      {"two letters with one dropped", "fl", {"f", 98}, {"", 0}, FaceRead::UnreadLetters},
      {"a ligature claiming four other characters", "ana@", {"fi", 99}, {"fi", 90}, FaceRead::UnreadLetters},
      {"a ligature that reads as nothing", "ff", {"", 0}, {"", 0}, FaceRead::UnreadLetters},
      {"four letters read as they are", "ana@", {"ana@", 80}, {"", 0}, FaceRead::Confirmed},
      // The third reading, of the glyph repeated.
      {"read as another letter in its row and repeated",
       "e",
       {")", 88},
       {"o", 99},
       FaceRead::OtherLetters,
       {"ooo", 95}},
      {"read as another letter alone and repeated", "W", {"J", 99}, {")", 95}, FaceRead::OtherLetters, {"JJJ", 95}},
      {"an italic letter read as one letter alone and repeated, another in its row",
       "x",
       {"L", 93},
       {"r", 97},
       FaceRead::Undetermined,
       {"LLL", 95}},
      {"a Fraktur G read as a 6 alone and repeated, a letter in its row",
       "G",
       {"6", 99},
       {"E", 97},
       FaceRead::Undetermined,
       {"666", 99}},
      {"a Fraktur Z read as a 3", "Z", {"3", 99}, {"3", 98}, FaceRead::Confirmed, {"333", 99}},
      {"two letters read with one slip alone and in their row",
       "ff",
       {"if", 97},
       {"f", 89},
       FaceRead::Confirmed,
       {"Hoff", 93}},
      {"read as what it claims only repeated", "v", {"UV", 93}, {"w", 96}, FaceRead::Confirmed, {"vvv", 90}},
      {"three readings that disagree", "x", {"zx", 94}, {"r", 90}, FaceRead::Undetermined, {"LLL", 93}},
      {"a repeated reading below the confidence asked", "e", {"c", 90}, {"o", 99}, FaceRead::Undetermined, {"ooo", 40}},
      {"a repeated ligature read as its letters", "fl", {"f", 98}, {"", 0}, FaceRead::Confirmed, {"flflfl", 90}},
      {"drawn as two other letters", "W", {"Me", 99}, {"Me", 99}, FaceRead::OtherLetters, {"MeMeMe", 99}},
      {"several letters holding the one claimed", "p", {"pa", 95}, {"pa", 95}, FaceRead::Undetermined, {"papapa", 95}},
      {"several letters read alike only twice", "t", {"at", 99}, {"at", 99}, FaceRead::Undetermined, {"atat", 90}},
      {"several letters read without confidence", "t", {"at", 99}, {"at", 40}, FaceRead::Undetermined, {"atatat", 90}},
      {"a w read as two v", "w", {"vv", 95}, {"VV", 95}, FaceRead::Confirmed, {"vvvvvv", 95}},
      {"an m read as r and n", "m", {"rn", 95}, {"", 0}, FaceRead::Confirmed},
  };
  for (const ReadingCase& c : cases) {
    // The rows share one assertion, so this trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    // The repeated reading is the last argument here although it follows the verdict in the row.
    // EXPECT lets the loop go on after a mismatch, so one run reports all the failing rows.
    EXPECT_EQ(judge_face_reading(c.claim, c.alone, c.in_row, c.repeated), c.want);
  }
}

}  // namespace
}  // namespace veskar
