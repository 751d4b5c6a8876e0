// Text written as it is made: kept in a buffer that is handed to a writer
// whenever it holds a block's worth, so that a report of any size takes
// bounded memory on its way out.  A writer that fails (a reader gone, a
// full disk) says so; what follows is dropped, and the views, which look
// at failed() now and then, stop early.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace blockalign::output {

class Sink {
 public:
  // Takes each block of bytes; false when it could not, which stops the
  // writing.
  using Writer = std::function<bool(std::string_view)>;
  static constexpr std::size_t kBlock = std::size_t{1} << 16;

  explicit Sink(Writer writer, std::size_t block = kBlock)
      : writer_(std::move(writer)), block_(block), buffer_(new char[block]) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void append(std::string_view text) {
    if (text.size() > block_ - size_) {
      drain();
      if (text.size() >= block_) {  // a long piece goes out as it is
        hand_over(text);
        return;
      }
    }
    std::memcpy(buffer_.get() + size_, text.data(), text.size());
    size_ += text.size();
  }
  void append(std::size_t count, char c) {
    while (count) {
      if (size_ == block_) drain();
      const std::size_t n = std::min(count, block_ - size_);
      std::memset(buffer_.get() + size_, c, n);
      size_ += n;
      count -= n;
    }
  }
  void put(char c) {
    if (size_ == block_) drain();
    buffer_[size_++] = c;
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
    if (size_) drain();
  }
  // Whether the writer failed: nothing more goes out.
  bool failed() const noexcept { return failed_; }

 private:
  void drain() {
    const std::size_t size = size_;
    size_ = 0;
    if (size) hand_over(std::string_view(buffer_.get(), size));
  }
  void hand_over(std::string_view text) {
    if (!failed_ && !writer_(text)) failed_ = true;
  }

  Writer writer_;
  std::size_t block_;
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

}  // namespace blockalign::output
