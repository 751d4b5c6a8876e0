// Text written as it is made: kept in a buffer that is handed to a writer
// whenever it holds a block's worth, so that a report of any size takes
// bounded memory on its way out.
#pragma once

#include <charconv>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace blockalign::output {

class Sink {
 public:
  // Takes each block of bytes; it may throw, which stops the writing.
  using Writer = std::function<void(std::string_view)>;
  static constexpr std::size_t kBlock = std::size_t{1} << 16;

  explicit Sink(Writer writer, std::size_t block = kBlock)
      : writer_(std::move(writer)), block_(block) {
    buffer_.reserve(block_ + block_ / 4);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void append(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= block_) drain();
  }
  void append(std::size_t count, char c) {
    buffer_.append(count, c);
    if (buffer_.size() >= block_) drain();
  }
  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= block_) drain();
  }
  Sink& operator<<(std::string_view text) {
    append(text);
    return *this;
  }
  Sink& operator<<(char c) {
    put(c);
    return *this;
  }
  // An integer's decimal digits.
  template <class Int, class = std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, char> &&
                                                !std::is_same_v<Int, bool>>>
  Sink& operator<<(Int number) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    return *this;
  }

  // Hands over whatever is buffered.
  void flush() {
    if (!buffer_.empty()) drain();
  }

 private:
  void drain() {
    writer_(buffer_);
    buffer_.clear();
  }

  Writer writer_;
  std::size_t block_;
  std::string buffer_;
};

}  // namespace blockalign::output
