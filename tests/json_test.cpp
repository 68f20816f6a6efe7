// kvt /j's text rule: UTF-8 where the bytes are valid UTF-8, else each
// byte as its Latin-1 code point; and the controls written as \u escapes.
#include <gtest/gtest.h>

#include <upwrap/upload_header.h>
#include "json.h"

namespace {

// The choice is made for the whole string, not byte by byte: one bad sequence turns every high
// byte into Latin-1. Each edge has a valid row and, where one exists, its invalid neighbour: ED 9F
// BF is U+D7FF and passes, while ED A0 80 would be the surrogate U+D800 and falls back.
TEST(JsonText, Utf8AtEveryEdgeElseLatin1) {
  // In a literal, \x takes every hex digit that follows, so a letter from a to f straight after an
  // escape needs the literal split in two. A NUL would end the string early, as these are built
  // from plain literals.
  const struct {
    const char* what;
    std::string bytes;
    // False means the Latin-1 fallback: a byte from 0x80 up becomes two bytes of UTF-8, so E9
    // turns into C3 A9.
    bool utf8;
    std::string text;  // the string's content, in UTF-8
  } cases[] = {
      {"empty", "", true, ""},
      {"ASCII", "plain", true, "plain"},
      {"the lowest two-byte form", "\xc2\x80", true, "\xc2\x80"},
      {"the highest two-byte form", "\xdf\xbf", true, "\xdf\xbf"},
      {"an overlong two-byte form", "\xc1\xbf", false, "\xc3\x81\xc2\xbf"},
      {"the lowest three-byte form", "\xe0\xa0\x80", true, "\xe0\xa0\x80"},
      {"an overlong three-byte form", "\xe0\x9f\xbf", false, "\xc3\xa0\xc2\x9f\xc2\xbf"},
      {"the last before the surrogates", "\xed\x9f\xbf", true, "\xed\x9f\xbf"},
      {"a surrogate", "\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xc2\x80"},
      {"the lowest four-byte form", "\xf0\x90\x80\x80", true, "\xf0\x90\x80\x80"},
      {"the last code point", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},
      {"past the last code point", "\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
      {"a five-byte lead", "\xf8\x88\x80\x80\x80", false,
       "\xc3\xb8\xc2\x88\xc2\x80\xc2\x80\xc2\x80"},
      {"a sequence cut at the end", "a\xe2\x82", false, "a\xc3\xa2\xc2\x82"},
      {"a lone continuation byte", "\x80", false, "\xc2\x80"},
      {"a lead without its continuation", "\xc3(", false, "\xc3\x83("},
      {"every high byte as Latin-1", "caf\xe9", false, "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so a call that never sets the flag fails the
    // test.
    bool utf8 = !c.utf8;
    EXPECT_EQ(as_json_text(c.bytes, utf8), c.text) << c.what;
    // Kept as a statement of its own after the call above, which is what writes the flag.
    EXPECT_EQ(utf8, c.utf8) << c.what;
  }
}

TEST(JsonText, ControlsEscapedAtTheirEdges) {
  const struct {
    const char* what;
    std::string text;
    // The doubled backslash stands for one in the output, so an escape here is six ASCII
    // characters.
    std::string escaped;
  } cases[] = {
      {"the first C1 control", "\"\xc2\x80\"", "\"\\u0080\""},
      {"the last C1 control", "\xc2\x9f", "\\u009f"},
      {"the CSI", "a\xc2\x9b[2J", "a\\u009b[2J"},
      {"past the C1 controls", "\xc2\xa0", "\xc2\xa0"},
      {"the line separator", "\xe2\x80\xa8", "\\u2028"},
      {"the paragraph separator", "\xe2\x80\xa9", "\\u2029"},
      {"the first embedding", "\xe2\x80\xaa", "\\u202a"},
      {"the last override", "\xe2\x80\xae", "\\u202e"},
      {"past the overrides", "\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"before the separators", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"the first isolate", "\xe2\x81\xa6", "\\u2066"},
      {"the last isolate", "\xe2\x81\xa9", "\\u2069"},
      {"past the isolates", "\xe2\x81\xaa", "\xe2\x81\xaa"},
      {"before the isolates", "\xe2\x81\xa5", "\xe2\x81\xa5"},
      {"a sequence cut at the end", "\xe2\x80", "\xe2\x80"},
      {"plain JSON", "{\"a\":[1,\"b\"]}", "{\"a\":[1,\"b\"]}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with_controls_escaped(c.text), c.escaped) << c.what;
}

// The keys of /j's values are a contract with scripts: a catalogue name
// that changes must not move one unseen.
TEST(JsonKey, EveryCatalogueEntryAndAnUnknownId) {
  // In the order of the catalogue's positions, which is not that of the ids: download_count (0x13)
  // comes before source (0x10), and end (0x00) is last. An entry added to the catalogue needs its
  // key at the same position here.
  const char* keys[] = {"file_number",
                        "file_name",
                        "file_extension",
                        "file_size",
                        "create_date",
                        "last_modified",
                        "seu_flag",
                        "file_type",
                        "body_checksum",
                        "header_checksum",
                        "body_offset",
                        "download_count",
                        "source",
                        "ax25_uploader",
                        "upload_time",
                        "destination",
                        "ax25_downloader",
                        "download_time",
                        "expiry_time",
                        "priority",
                        "compression_type",
                        "mbl_message_type",
                        "bid",
                        "title",
                        "keywords",
                        "body_description",
                        "compression_info",
                        "user_filename",
                        "end"};
  // ASSERT, because the loop relies on it: with fewer entries than keys it would dereference an
  // entry past the catalogue's end, and with more the extra ones would go unchecked.
  ASSERT_EQ(upwrap::catalogue_size(), std::size(keys));
  // Goes from position to id to key, so the lookup by id is tested along with the names.
  for (std::size_t i = 0; i < std::size(keys); ++i)
    EXPECT_EQ(upwrap::item_key(upwrap::catalogue_entry_at(i)->id), keys[i]) << i;
  // An id outside the catalogue still gets a stable key, made from the id itself. Both ids used
  // here must stay unassigned.
  EXPECT_EQ(upwrap::item_key(0x1234), "item_0x1234");
  // Shows the padding to four digits: item_0x00ff, not item_0xff.
  EXPECT_EQ(upwrap::item_key(0x00ff), "item_0x00ff");
}

}  // namespace
