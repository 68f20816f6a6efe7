// Completing a written upload file in place: size, time, offset and the two
// checksums, without changing the file's length or any body byte.
#include <algorithm>
#include <ctime>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <upwrap/upload_header.h>
#include "file_position.h"
#include "finishing.h"
#include "layout.h"

namespace upwrap {

namespace {

#if defined(__SSE2__)
// psadbw adds 8 bytes at a time into 64-bit lanes, which cannot overflow;
// four sums at once keep the adds from waiting on one another. Answers how
// many bytes it took, a multiple of 64.
std::size_t sum_by_sse2(const unsigned char* bytes, std::size_t count, std::uint64_t& total) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, b = zero, c = zero, d = zero;
  std::size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const auto* at = reinterpret_cast<const __m128i*>(bytes + i);
    a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(at), zero));
    b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128(at + 1), zero));
    c = _mm_add_epi64(c, _mm_sad_epu8(_mm_loadu_si128(at + 2), zero));
    d = _mm_add_epi64(d, _mm_sad_epu8(_mm_loadu_si128(at + 3), zero));
  }
  alignas(16) std::uint64_t parts[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(parts),
                  _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d)));
  total += parts[0] + parts[1];
  return i;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The same with 32 bytes at a time, on processors that have AVX2: the body
// sum then keeps pace with reading a large file from the page cache.
__attribute__((target("avx2"))) std::size_t sum_by_avx2(const unsigned char* bytes,
                                                        std::size_t count, std::uint64_t& total) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i a = zero, b = zero, c = zero, d = zero;
  std::size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    const auto* at = reinterpret_cast<const __m256i*>(bytes + i);
    a = _mm256_add_epi64(a, _mm256_sad_epu8(_mm256_loadu_si256(at), zero));
    b = _mm256_add_epi64(b, _mm256_sad_epu8(_mm256_loadu_si256(at + 1), zero));
    c = _mm256_add_epi64(c, _mm256_sad_epu8(_mm256_loadu_si256(at + 2), zero));
    d = _mm256_add_epi64(d, _mm256_sad_epu8(_mm256_loadu_si256(at + 3), zero));
  }
  alignas(32) std::uint64_t parts[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(parts),
                     _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d)));
  total += parts[0] + parts[1] + parts[2] + parts[3];
  return i;
}

bool has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

}  // namespace

std::uint16_t add_to_checksum(std::uint16_t sum, const unsigned char* bytes, std::size_t count) {
  std::uint64_t total = sum;
  std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (count >= 128 && has_avx2()) i = sum_by_avx2(bytes, count, total);
#endif
#if defined(__SSE2__)
  i += sum_by_sse2(bytes + i, count - i, total);
#endif
  for (; i < count; ++i)
    total += bytes[i];
  return static_cast<std::uint16_t>(total & 0xFFFF);
}

std::uint16_t header_checksum(const unsigned char* header, std::size_t length) {
  std::uint16_t sum = add_to_checksum(0, header, length);
  item_walk walk = walk_items(header, length);
  for (item_view item; next_item(walk, item);)
    if (item.id == ITEM_HEADER_CHECKSUM) {
      const std::size_t own = std::min<std::size_t>(item.length, WIDTH_WORD);
      return static_cast<std::uint16_t>(sum - add_to_checksum(0, item.value, own));
    }
  return sum;
}

int finish_in_memory(unsigned char* header, std::size_t header_length, std::uint32_t file_size,
                     std::uint32_t now, std::uint16_t body_sum) {
  unsigned char value[WIDTH_LONG];
  layout::put_le32(value, file_size);
  int result = set_item(ITEM_FILE_SIZE, header, header_length, WIDTH_LONG, value);

  layout::put_le32(value, now);
  result += set_item(ITEM_LAST_MODIFIED, header, header_length, WIDTH_LONG, value);

  layout::put_le16(value, static_cast<std::uint16_t>(header_length));
  result += set_item(ITEM_BODY_OFFSET, header, header_length, WIDTH_WORD, value);

  layout::put_le16(value, body_sum);
  result += set_item(ITEM_BODY_CHECKSUM, header, header_length, WIDTH_WORD, value);

  // Zeroed first, then stored: two steps, each counted in the result, as
  // callers of the count rely on.
  layout::put_le16(value, 0);
  result += set_item(ITEM_HEADER_CHECKSUM, header, header_length, WIDTH_WORD, value);
  layout::put_le16(value, header_checksum(header, header_length));
  result += set_item(ITEM_HEADER_CHECKSUM, header, header_length, WIDTH_WORD, value);
  return result;
}

int finish_header(std::FILE* stream) {
  return finish_header_at(stream, static_cast<std::uint32_t>(std::time(nullptr)));
}

namespace {

// The body's sum where the caller made it; none: read the body for it.
struct known_body {
  bool known = false;
  std::uint64_t length = 0;
  std::uint16_t sum = 0;
};

int finish_stream(std::FILE* stream, std::uint32_t now, known_body body) {
  // Every write of a stream opened for appending goes to the file's end:
  // the values would stand behind the body.
  if (!stream || file_position::appends(stream)) return RESULT_FAILED;
  std::uint16_t sum = body.sum;
  if (file_position::move_to(stream, 0, SEEK_SET) != 0) return RESULT_FAILED;

  // The length is where the walk that loaded the header met its terminator.
  std::uint16_t header_length = 0;
  loaded_header loaded = load_header(stream, &header_length);
  if (!loaded.bytes) return RESULT_FAILED;
  unsigned char* header = loaded.bytes.get();
  // An end item with a length ahead of the terminator: item access stops
  // there while the chain goes on, so the header is none that this library
  // wrote, and no validator takes it.
  item_walk walk = walk_items(header, header_length);
  for (item_view item; next_item(walk, item);)
    if (item.id == ITEM_END) return RESULT_FAILED;

  if (file_position::move_to(stream, 0, SEEK_END) != 0) return RESULT_FAILED;
  const std::int64_t file_size = file_position::position_of(stream);
  // A size that 32 bits cannot hold would be stored wrong.
  if (file_size < 0 || file_size > 0xFFFFFFFFLL) return RESULT_FAILED;
  // A sum made of another body than the one the file holds would be a
  // wrong value stored as a right one.
  if (body.known && static_cast<std::uint64_t>(file_size) != header_length + body.length)
    return RESULT_FAILED;

  if (!body.known) {
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[BODY_BLOCK]);
    if (!buffer) return RESULT_FAILED;
    // Moving also clears an end-of-file indication left by loading a short
    // file.
    if (file_position::move_to(stream, header_length, SEEK_SET) != 0) return RESULT_FAILED;
    while (!std::feof(stream)) {
      const std::size_t got = std::fread(buffer.get(), 1, BODY_BLOCK, stream);
      sum = add_to_checksum(sum, buffer.get(), got);
      // A sum over part of the body would be a wrong value stored as a right one.
      if (std::ferror(stream)) return RESULT_FAILED;
    }
  }
  const int result =
      finish_in_memory(header, header_length, static_cast<std::uint32_t>(file_size), now, sum);
  if (result != RESULT_OK) return result;
  // Written back means on its way to the file: a refusal at the flush is as
  // much a failure as a short write.
  if (file_position::move_to(stream, 0, SEEK_SET) != 0) return RESULT_FAILED;
  const std::size_t written = std::fwrite(header, 1, header_length, stream);
  if (std::fflush(stream) != 0 || written != header_length) return RESULT_FAILED;
  return RESULT_OK;
}

}  // namespace

int finish_header_at(std::FILE* stream, std::uint32_t now) {
  return finish_stream(stream, now, {});
}

int finish_header_summed(std::FILE* stream, std::uint64_t body_length, std::uint16_t body_sum,
                         std::uint32_t now) {
  return finish_stream(stream, now, {true, body_length, body_sum});
}

}  // namespace upwrap
