#include "core/blocks/inputs.h"

#include <algorithm>

namespace blockalign::blocks {

namespace {

// Fenwick trees over the positions 0 .. n - 1 of text 2 that answer for a
// position j about everything put at positions >= j: index n - position.

class TailSums {
 public:
  explicit TailSums(std::size_t n) : n_(n), first_(n + 1, 0), second_(n + 1, 0) {}

  void add(std::int64_t position, std::int64_t a, std::int64_t b = 0) noexcept {
    for (std::int64_t index = static_cast<std::int64_t>(n_) - position;
         index <= static_cast<std::int64_t>(n_); index += index & -index) {
      first_[index] += a;
      second_[index] += b;
    }
  }

  std::pair<std::int64_t, std::int64_t> totals(std::int64_t position) const noexcept {
    std::int64_t a = 0, b = 0;
    for (std::int64_t index = static_cast<std::int64_t>(n_) - position; index > 0;
         index -= index & -index) {
      a += first_[index];
      b += second_[index];
    }
    return {a, b};
  }

 private:
  std::size_t n_;
  std::vector<std::int64_t> first_, second_;
};

class TailMinimum {
 public:
  TailMinimum(std::size_t n, std::int64_t none) : n_(n), none_(none), least_(n + 1, none) {}

  void lower(std::int64_t position, std::int64_t value) noexcept {
    for (std::int64_t index = static_cast<std::int64_t>(n_) - position;
         index <= static_cast<std::int64_t>(n_); index += index & -index) {
      least_[index] = std::min(least_[index], value);
    }
  }

  std::int64_t smallest(std::int64_t position) const noexcept {
    std::int64_t result = none_;
    for (std::int64_t index = static_cast<std::int64_t>(n_) - position; index > 0;
         index -= index & -index) {
      result = std::min(result, least_[index]);
    }
    return result;
  }

 private:
  std::size_t n_;
  std::int64_t none_;
  std::vector<std::int64_t> least_;
};

// The sizes of the blocks of one text, the non-repeated text before each
// block (running totals), all of its non-repeated text, and the
// non-repeated units themselves.
struct Side {
  std::vector<std::int64_t> sizes, before;
  std::int64_t nonrepeated = 0;
  std::vector<std::int32_t> loose;
};

Side side_of(const units::Units& units, const std::vector<std::int32_t>& starts,
             const std::vector<std::int32_t>& lengths) {
  Side side;
  const auto skip = [&](std::size_t first, std::size_t end) {
    for (std::size_t u = first; u < end; ++u) {
      side.nonrepeated += static_cast<std::int64_t>(units.length(u));
      side.loose.push_back(static_cast<std::int32_t>(u));
    }
  };
  std::size_t position = 0;
  for (std::size_t b = 0; b < starts.size(); ++b) {
    const auto start = static_cast<std::size_t>(starts[b]);
    skip(position, start);
    side.before.push_back(side.nonrepeated);
    std::int64_t size = 0;
    for (std::size_t u = start; u < start + static_cast<std::size_t>(lengths[b]); ++u)
      size += static_cast<std::int64_t>(units.length(u));
    side.sizes.push_back(size);
    position = start + static_cast<std::size_t>(lengths[b]);
  }
  skip(position, units.size());
  return side;
}

std::vector<std::int64_t> running(const std::vector<std::int64_t>& values) {
  std::vector<std::int64_t> totals;
  totals.reserve(values.size() + 1);
  std::int64_t total = 0;
  for (std::int64_t value : values) totals.push_back(total += value);
  return totals;
}

// Entry 1: the non-repeated text right after block x, up to the next block
// or the end.  Entry 2: all the non-repeated text after block x.
void min_max(const std::vector<std::int64_t>& before, std::int64_t total,
             std::vector<std::int64_t>& gap, std::vector<std::int64_t>& rest) {
  const std::size_t count = before.size();
  for (std::size_t x = 0; x < count; ++x) {
    gap.push_back((x + 1 < count ? before[x + 1] : total) - before[x]);
    rest.push_back(total - before[x]);
  }
}

const char* singular(units::Kind kind) noexcept {
  switch (kind) {
    case units::Kind::lines: return "line";
    case units::Kind::sentences: return "sentence";
    case units::Kind::words: return "word";
  }
  return "unit";
}

const char* plural(units::Kind kind) noexcept {
  switch (kind) {
    case units::Kind::lines: return "lines";
    case units::Kind::sentences: return "sentences";
    case units::Kind::words: return "words";
  }
  return "units";
}

bool share_a_unit(const units::Units& a, const units::Units& b) {
  for (std::size_t id = 0; id < b.pool.size(); ++id)
    if (a.pool.find(b.pool.text(static_cast<std::int32_t>(id))) >= 0) return true;
  return false;
}

// Why two texts have no block, as the summary says it.
std::string no_block(const units::Text& text1, const units::Text& text2,
                     const std::optional<std::int64_t>& minimum, const Blocks& held_out) {
  if (!held_out.keys1.empty()) return kAllHeldOut;
  std::vector<std::string> blank;
  const units::Text* texts[] = {&text1, &text2};
  for (int n = 0; n < 2; ++n) {
    if (texts[n]->units.size() != 0) continue;
    blank.push_back("text " + std::to_string(n + 1) +
                    (texts[n]->source.empty() ? " is empty" : " holds only white space"));
  }
  if (blank.size() == 2 && text1.source.empty() && text2.source.empty()) {
    return "both texts are empty";
  }
  if (!blank.empty()) return blank.size() == 1 ? blank[0] : blank[0] + " and " + blank[1];
  if (!minimum || !share_a_unit(text1.units, text2.units)) {
    return std::string("no ") + singular(text1.kind) + " in common";
  }
  return "no run of " + std::to_string(*minimum) + " " + plural(text1.kind) + " in common";
}

}  // namespace

SearchInputs build(const units::Text& text1, const units::Text& text2, const Blocks& blocks,
                   const Blocks& held_out, const Weights& coeff, bool mo) {
  SearchInputs in;
  Side side1 = side_of(text1.units, blocks.starts1, blocks.lengths1);
  Side side2 = side_of(text2.units, blocks.starts2, blocks.lengths2);
  in.keys1 = blocks.keys1;
  in.keys2 = blocks.keys2;
  const std::size_t n1 = in.keys1.size(), n2 = in.keys2.size();

  in.positions1.assign(blocks.key_count(), {});
  in.positions2.assign(blocks.key_count(), {});
  for (std::size_t i = 0; i < n1; ++i)
    in.positions1[in.keys1[i]].push_back(static_cast<std::int32_t>(i));
  for (std::size_t j = 0; j < n2; ++j)
    in.positions2[in.keys2[j]].push_back(static_cast<std::int32_t>(j));

  // Sizes of what follows each block, for the tails' totals.
  const auto tail_of = [](const std::vector<std::int64_t>& sizes) {
    std::vector<std::int64_t> tail(sizes.size() + 1, 0);
    for (std::size_t x = sizes.size(); x-- > 0;) tail[x] = tail[x + 1] + sizes[x];
    return tail;
  };
  const std::vector<std::int64_t> tail1 = tail_of(side1.sizes), tail2 = tail_of(side2.sizes);

  // Block i's candidates start at first_slot[i].
  std::vector<std::size_t> first_slot(n1 + 1, 0);
  for (std::size_t i = 0; i < n1; ++i)
    first_slot[i + 1] = first_slot[i] + in.positions2[in.keys1[i]].size();
  in.candidates.resize(first_slot[n1]);

  TailSums common_part(n2);  // (blocks, size) of C, per j
  TailSums candidates(n2);   // candidates of the rows already swept, per j
  const std::int64_t none =
      (side1.sizes.empty() ? 0 : *std::max_element(side1.sizes.begin(), side1.sizes.end())) + 1;
  TailMinimum smallest(n2, none);  // smallest block size in C, per j
  std::vector<std::int64_t> entered(blocks.key_count(), 0);

  for (std::size_t i = n1; i-- > 0;) {
    const std::int32_t block = in.keys1[i];
    const auto left1 = static_cast<std::int64_t>(n1 - 1 - i);
    const std::int64_t size_a = tail1[i + 1];
    const std::vector<std::int32_t>& row = in.positions2[block];
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::int32_t j = row[k];
      const auto [paired, paired_size] = common_part.totals(j);
      const std::int64_t left = left1 + static_cast<std::int64_t>(n2) - 1 - j;
      const std::int64_t rest = size_a + tail2[j + 1];
      const std::int64_t difference = rest - 2 * paired_size;
      const std::int64_t inv_min = paired ? 2 * smallest.smallest(j) : 0;
      Candidate& c = in.candidates[first_slot[i] + k];
      c.i = static_cast<std::int32_t>(i);
      c.j = j;
      c.entry = {difference,         // size of what can no longer be paired
                 left - 2 * paired,  // number of blocks in it
                 inv_min,            // one more pairing at the least
                 2 * paired_size,    // everything that can still be paired
                 difference,         // what must be moved
                 rest - inv_min};    // everything but that one more pairing
      c.following = candidates.totals(j + 1).first;
    }
    for (std::int32_t j : row) candidates.add(j, 1);
    // Block i joins the tails of the rows before it.
    const std::int64_t count = ++entered[block];
    if (count <= static_cast<std::int64_t>(row.size())) {
      const std::int32_t limit = row[row.size() - static_cast<std::size_t>(count)];
      if (limit > 0) {
        common_part.add(limit - 1, 1, side1.sizes[i]);
        if (count == 1) smallest.lower(limit - 1, side1.sizes[i]);
      }
    }
  }

  in.running1 = running(side1.sizes);
  in.running1.push_back(0);
  in.before1 = side1.before;
  in.before1.push_back(0);
  in.running2 = running(side2.sizes);
  in.running2.push_back(0);
  in.before2 = side2.before;
  in.before2.push_back(0);
  min_max(side1.before, side1.nonrepeated, in.gap1, in.rest1);
  min_max(side2.before, side2.nonrepeated, in.gap2, in.rest2);
  in.loose1 = std::move(side1.loose);
  in.loose2 = std::move(side2.loose);
  in.sizes1 = std::move(side1.sizes);
  in.sizes2 = std::move(side2.sizes);
  in.mo = mo;
  in.l_texte1 = text1.units.total_length();
  in.l_texte2 = text2.units.total_length();
  in.coeff = coeff;
  in.blocks1 = blocks.starts1;
  in.blocks2 = blocks.starts2;
  in.lengths1 = blocks.lengths1;
  in.lengths2 = blocks.lengths2;
  in.minimum_run = blocks.minimum;
  if (n1 == 0) in.skipped = no_block(text1, text2, blocks.minimum, held_out);
  return in;
}

}  // namespace blockalign::blocks
