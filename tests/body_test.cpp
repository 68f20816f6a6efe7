// The body copy: every byte, the limit, and every error told.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "test_streams.h"
#include "upwrap.h"

using namespace upwrap;

namespace {

// The sum each copy makes of what it copied.
std::uint16_t sum_made = 0;

TEST(CopyBody, CopiesEveryByteAndReportsErrors) {
  bytes body;
  for (int i = 0; i < 200000; ++i)
    body.push_back(static_cast<unsigned char>(i * 7));
  body.push_back(0x1A);
  body.push_back(0xFF);
  file_ptr in = stream_with(body);
  file_ptr out(std::tmpfile());
  EXPECT_EQ(copy_body(in.get(), out.get(), LARGEST_BODY, sum_made), RESULT_OK);
  EXPECT_EQ(contents_of(out.get()), body);
  EXPECT_EQ(sum_made, add_to_checksum(0, body.data(), body.size()));

  file_ptr empty = stream_with({});
  file_ptr out2(std::tmpfile());
  EXPECT_EQ(copy_body(empty.get(), out2.get(), LARGEST_BODY, sum_made), RESULT_OK);
  EXPECT_TRUE(contents_of(out2.get()).empty());

  // A stream open only for reading refuses the writes.
  file_ptr in3 = stream_with(text_bytes("abc"));
  file_ptr read_only = read_only_stream();
  EXPECT_EQ(copy_body(in3.get(), read_only.get(), LARGEST_BODY, sum_made), RESULT_FAILED);
}

TEST(CopyBody, AReadErrorEndsTheCopy) {
  bytes body(200000, 'r');
  file_ptr failing = failing_stream(body, 1000);
  if (!failing) GTEST_SKIP() << "no stream with failing reads can be made here";
  file_ptr out(std::tmpfile());
  EXPECT_EQ(copy_body(failing.get(), out.get(), LARGEST_BODY, sum_made), RESULT_FAILED);
  EXPECT_EQ(contents_of(out.get()).size(), 1000u);
}

// Streams without a file descriptor: the whole copy goes through the loop,
// as it does on Windows and wherever the system's copy is refused.
TEST(CopyBody, TheLoopAloneCopiesSeveralBlocks) {
  bytes body(3 * 128 * 1024 + 4321);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i * 7 + i / 300);
  bytes input = body;
  bytes output = text_bytes("HEAD");
  file_ptr in = vector_stream_of(input);
  file_ptr out = vector_stream_of(output);
  if (!in || !out) GTEST_SKIP() << "no stream without a descriptor can be made here";
  ASSERT_EQ(std::fseek(out.get(), 0, SEEK_END), 0);
  EXPECT_EQ(copy_body(in.get(), out.get(), LARGEST_BODY, sum_made), RESULT_OK);
  out.reset();
  bytes expected = text_bytes("HEAD");
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(output, expected);
  // The limit holds in the loop too.
  bytes cut;
  file_ptr in2 = vector_stream_of(input);
  file_ptr out2 = vector_stream_of(cut);
  bool past = false;
  EXPECT_EQ(copy_body(in2.get(), out2.get(), 128 * 1024 + 1, sum_made, &past), RESULT_FAILED);
  EXPECT_TRUE(past);
  out2.reset();
  EXPECT_EQ(cut.size(), 128u * 1024 + 1);
}

#if !defined(_WIN32)
// A write that fails only when the buffered output goes out is reported by
// the copy itself, before any close.
TEST(CopyBody, AWriteRefusedAtTheFlush) {
  file_ptr in = stream_with(text_bytes("a short body that fits any buffer"));
  file_ptr full(std::fopen("/dev/full", "wb"));
  if (!full) GTEST_SKIP() << "/dev/full is missing";
  EXPECT_EQ(copy_body(in.get(), full.get(), LARGEST_BODY, sum_made), RESULT_FAILED);
}
#endif

// The limit holds wherever it falls: in the system's copy, at the end of one
// of its rounds, in the loop, or exactly at the input's end.
TEST(CopyBody, NeverCopiesMoreThanTheLimit) {
  bytes body(3 * 1024 * 1024 + 777);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i * 13 + i / 1000);
  const struct {
    std::uint64_t limit;
    bool past;  // past the limit: RESULT_FAILED, and said so
  } cases[] = {
      {body.size(), false},
      {body.size() + 1, false},
      {body.size() - 1, true},
      {1 << 20, true},
      {(1 << 20) + 1, true},
      {1000, true},
      {0, true},
  };
  for (const auto& c : cases) {
    file_ptr in = stream_with(body);
    file_ptr out(std::tmpfile());
    bool past = false;
    EXPECT_EQ(copy_body(in.get(), out.get(), c.limit, sum_made, &past),
              c.past ? RESULT_FAILED : RESULT_OK)
        << c.limit;
    EXPECT_EQ(past, c.past) << c.limit;
    const std::size_t kept = std::min<std::size_t>(body.size(), c.limit);
    EXPECT_EQ(contents_of(out.get()), bytes(body.begin(), body.begin() + static_cast<long>(kept)))
        << c.limit;
  }
  file_ptr empty = stream_with({});
  file_ptr out(std::tmpfile());
  EXPECT_EQ(copy_body(empty.get(), out.get(), 0, sum_made), RESULT_OK)
      << "an empty input fits any limit";
}

// Neither side on a page boundary, and more than the system copies in one
// go: the body lands behind what the output already holds.
TEST(CopyBody, GoesOnFromWhereBothStreamsStand) {
  bytes body;
  for (std::uint32_t i = 0; i < 3 * 1024 * 1024 + 777; ++i)
    body.push_back(static_cast<unsigned char>((i * 2654435761u) >> 24));
  bytes source = text_bytes("skip");
  source.insert(source.end(), body.begin(), body.end());
  file_ptr in = stream_with(source);
  std::fseek(in.get(), 4, SEEK_SET);
  file_ptr out(std::tmpfile());
  std::fputs("HEADER", out.get());
  EXPECT_EQ(copy_body(in.get(), out.get(), LARGEST_BODY, sum_made), RESULT_OK);
  // Both streams are left at their ends.
  EXPECT_EQ(std::fgetc(in.get()), EOF);
  std::fputc('!', out.get());
  bytes expected = text_bytes("HEADER");
  expected.insert(expected.end(), body.begin(), body.end());
  expected.push_back('!');
  EXPECT_EQ(contents_of(out.get()), expected);
}

#if !defined(_WIN32)
// A write refused partway (here by a file size limit) keeps what was
// written before it, byte for byte, and the copy reports it.
TEST(CopyBody, ARefusedWriteKeepsWhatCameBefore) {
  constexpr rlim_t LIMIT = 1024 * 1024 + 5000;
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  if (old.rlim_cur != RLIM_INFINITY) GTEST_SKIP() << "runs only without a file size limit";
  bytes body(std::size_t{3} * 1024 * 1024, 0);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(i % 251);
  file_ptr in = stream_with(body);
  file_ptr out(std::tmpfile());
  std::fwrite("HEAD", 1, 4, out.get());

  rlimit limited = old;
  limited.rlim_cur = LIMIT;
  void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  const int result = copy_body(in.get(), out.get(), LARGEST_BODY, sum_made);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(result, RESULT_FAILED);
  bytes expected = text_bytes("HEAD");
  expected.insert(expected.end(), body.begin(), body.begin() + (LIMIT - 4));
  EXPECT_EQ(contents_of(out.get()), expected);
}
#endif

}  // namespace
