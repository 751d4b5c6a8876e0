#include "core/alignment/edges.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace blockalign::alignment {

namespace {

using Unit = std::int64_t;

// One text while the moved runs settle at their edges: the status and
// partner of each unit (-1 for none), and its free units (deleted or
// inserted) by their keys, indexed when first searched far.  The families
// of the free units tell at once that most searches would find nothing;
// once known, a family stays known when its last free unit is taken.
class Side {
 public:
  Side(const units::Text& text, int index, Statuses& status, Status free,
       std::vector<std::int32_t>& partner, UnitKeys& keys)
      : text(text),
        index(index),
        count(static_cast<Unit>(text.units.size())),
        status(status),
        free(free),
        partner(partner),
        keys_(&keys) {}

  const units::Text& text;
  const int index;
  const Unit count;
  Statuses& status;
  const Status free;
  std::vector<std::int32_t>& partner;
  std::int64_t changes = 0;

  std::int32_t key(Unit unit) const { return keys_->key(index, static_cast<std::size_t>(unit)); }
  std::int32_t family(Unit unit) const {
    return keys_->family(index, static_cast<std::size_t>(unit));
  }
  std::string_view unit_text(Unit unit) const {
    return text.units.text(static_cast<std::size_t>(unit));
  }
  bool is_free(Unit unit) const { return status[static_cast<std::size_t>(unit)] == free; }

  // Whether a free unit of that family may stand anywhere.
  bool may_hold(std::int32_t family_id) {
    if (!families_known_) {
      families_known_ = true;
      for (Unit u = 0; u < count; ++u)
        if (is_free(u)) free_families_.insert(family(u));
    }
    return free_families_.count(family_id) != 0;
  }

  void set(Unit unit, Status to, std::int32_t new_partner = -1) {
    const bool becomes_free = to == free;
    if (indexed_ && is_free(unit) != becomes_free) {
      std::vector<std::int32_t>& units = free_by_key_[key(unit)];
      const auto at = std::lower_bound(units.begin(), units.end(), static_cast<std::int32_t>(unit));
      if (becomes_free)
        units.insert(at, static_cast<std::int32_t>(unit));
      else
        units.erase(at);
    }
    if (becomes_free && families_known_) free_families_.insert(family(unit));
    status[static_cast<std::size_t>(unit)] = to;
    partner[static_cast<std::size_t>(unit)] = new_partner;
    ++changes;
  }

  // A free unit that pairs with `unit` of side `like` (the same key),
  // strictly between `low` and `high`: the nearest to `near` (the first of
  // two as near), or the first; none if there is none.  Slots this short
  // are searched unit by unit, families first, without the index.
  std::optional<Unit> free_copy(const Side& like, Unit unit, Unit low, Unit high,
                                std::optional<Unit> near = std::nullopt) {
    constexpr Unit kScanned = 64;
    found_.clear();
    const std::int32_t family_id = like.family(unit);
    if (high - low <= kScanned) {
      std::optional<std::int32_t> wanted;
      for (Unit candidate = nearest(status, free, low, 1); candidate < high && candidate < count;
           candidate = nearest(status, free, candidate, 1)) {
        if (family(candidate) != family_id) continue;
        if (!wanted) wanted = like.key(unit);
        if (key(candidate) == *wanted) found_.push_back(static_cast<std::int32_t>(candidate));
      }
    } else {
      if (!indexed_) {
        indexed_ = true;
        for (Unit u = 0; u < count; ++u)
          if (is_free(u)) free_by_key_[key(u)].push_back(static_cast<std::int32_t>(u));
      }
      const auto entry = free_by_key_.find(like.key(unit));
      if (entry != free_by_key_.end()) {
        const std::vector<std::int32_t>& units = entry->second;
        const auto from = std::upper_bound(units.begin(), units.end(), low);
        const auto to = std::lower_bound(from, units.end(), high);
        found_.assign(from, to);
      }
    }
    if (found_.empty()) return std::nullopt;
    if (!near) return found_[0];
    Unit best = found_[0];
    for (std::int32_t candidate : found_)
      if (std::abs(candidate - *near) < std::abs(best - *near)) best = candidate;
    return best;
  }

  // Where in the other text a partner of `unit` stands in order: the units
  // between the partners of the paired units around it.
  std::pair<Unit, Unit> slot(Unit unit, const Side& other) const {
    const Unit before = nearest(status, Status::paired, unit, -1);
    const Unit after = nearest(status, Status::paired, unit, 1);
    return {before >= 0 ? partner[static_cast<std::size_t>(before)] : -1,
            after < count ? partner[static_cast<std::size_t>(after)] : other.count};
  }

 private:
  UnitKeys* keys_;
  bool families_known_ = false;
  std::unordered_set<std::int32_t> free_families_;
  bool indexed_ = false;
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> free_by_key_;
  std::vector<std::int32_t> found_;
};

// The runs of text 1's units of status `wanted` and their partners, as
// spans, in the order of text 1.
std::vector<Span> spans_of(const Statuses& status, const std::vector<std::int32_t>& partner,
                           Status wanted) {
  std::vector<Span> spans;
  for (std::size_t u = 0; u < status.size(); ++u) {
    if (status[u] != wanted) continue;
    const auto unit = static_cast<std::int32_t>(u);
    if (!spans.empty()) {
      Span& last = spans.back();
      if (last.start1 + last.length == unit && last.start2 + last.length == partner[u]) {
        ++last.length;
        continue;
      }
    }
    spans.push_back({unit, partner[u], 1});
  }
  return spans;
}

class Settling {
 public:
  Settling(const units::Text& text1, const units::Text& text2, Statuses& status1,
           Statuses& status2, UnitKeys& keys, Letters& letters, std::int64_t min_move)
      : partner1_(text1.units.size(), -1),
        partner2_(text2.units.size(), -1),
        one_(text1, 0, status1, Status::deleted, partner1_, keys),
        two_(text2, 1, status2, Status::inserted, partner2_, keys),
        letters_(letters),
        min_move_(min_move),
        by_lines_(text1.kind == units::Kind::lines) {}

  Settled run(const std::vector<Span>& paired, const std::vector<Span>& moved);

 private:
  void move(Unit unit1, Unit unit2) {
    one_.set(unit1, Status::moved, static_cast<std::int32_t>(unit2));
    two_.set(unit2, Status::moved, static_cast<std::int32_t>(unit1));
  }
  void pair(Unit unit1, Unit unit2) {
    one_.set(unit1, Status::paired, static_cast<std::int32_t>(unit2));
    two_.set(unit2, Status::paired, static_cast<std::int32_t>(unit1));
  }

  // `unit` of `side`, paired, set free: its partner takes instead an equal
  // free copy of `side` that stands in order (false if none).
  bool hand_over(Side& side, Side& other, Unit unit) {
    if (!side.may_hold(side.family(unit))) return false;
    const Unit partner = side.partner[static_cast<std::size_t>(unit)];
    const auto [low, high] = other.slot(partner, side);
    const std::optional<Unit> copy = side.free_copy(other, partner, low, high, unit);
    if (!copy) return false;
    side.set(unit, side.free);
    side.set(*copy, Status::paired, static_cast<std::int32_t>(partner));
    other.partner[static_cast<std::size_t>(partner)] = static_cast<std::int32_t>(*copy);
    return true;
  }

  // `unit` of `side`, paired, and `moved_unit` of the other text, the edge
  // of another moved run: when the moved unit's partner can take the place
  // of `unit` in order, the two partners are paired and the two units set
  // free to move together (false if not).
  bool swap(Side& side, Side& other, Unit unit, Unit moved_unit) {
    const Unit partner = side.partner[static_cast<std::size_t>(unit)];
    const Unit copy = other.partner[static_cast<std::size_t>(moved_unit)];
    const auto [low, high] = other.slot(partner, side);
    if (!(low < copy && copy < high && side.key(copy) == other.key(partner))) return false;
    side.set(unit, side.free);
    other.set(moved_unit, other.free);
    other.set(partner, Status::paired, static_cast<std::int32_t>(copy));
    side.set(copy, Status::paired, static_cast<std::int32_t>(partner));
    swapped_ = true;
    return true;
  }

  // Takes units beside a run into it when they can be taken.
  bool take(Unit unit1, Unit unit2) {
    if (!(0 <= unit1 && unit1 < one_.count && 0 <= unit2 && unit2 < two_.count)) return false;
    if (one_.unit_text(unit1) != two_.unit_text(unit2)) return false;
    const Status state1 = one_.status[static_cast<std::size_t>(unit1)];
    const Status state2 = two_.status[static_cast<std::size_t>(unit2)];
    if (!((state1 == Status::deleted && state2 == Status::inserted) ||
          (state1 == Status::deleted && state2 == Status::paired && hand_over(two_, one_, unit2)) ||
          (state2 == Status::inserted && state1 == Status::paired && hand_over(one_, two_, unit1)) ||
          (state1 == Status::moved && state2 == Status::paired && swap(two_, one_, unit2, unit1)) ||
          (state2 == Status::moved && state1 == Status::paired && swap(one_, two_, unit1, unit2)))) {
      return false;
    }
    move(unit1, unit2);
    return true;
  }

  // A free unit of the other text that pairs with `unit` of `side` and
  // continues a paired run next to it, or none.
  std::optional<Unit> beside(const Side& side, const Side& other, Unit unit) const {
    for (int step : {-1, 1}) {
      const Unit neighbour = unit + step;
      if (0 <= neighbour && neighbour < side.count &&
          side.status[static_cast<std::size_t>(neighbour)] == Status::paired) {
        const Unit copy = side.partner[static_cast<std::size_t>(neighbour)] - step;
        if (0 <= copy && copy < other.count && other.is_free(copy) &&
            other.family(copy) == side.family(unit) && other.key(copy) == side.key(unit)) {
          return copy;
        }
      }
    }
    return std::nullopt;
  }

  // The pair that unit1 or unit2 (a moved pair) makes where it stands,
  // continuing a paired run beside it, or none.
  std::optional<std::pair<Unit, Unit>> in_place(Unit unit1, Unit unit2) const {
    if (const std::optional<Unit> copy = beside(one_, two_, unit1))
      return std::make_pair(unit1, *copy);
    if (const std::optional<Unit> copy = beside(two_, one_, unit2))
      return std::make_pair(*copy, unit2);
    return std::nullopt;
  }

  // A moved pair of lines that differ (as the options compare lines) gives
  // way to free lines that are the same as either: unit2 moves with a copy
  // of itself, unit1 pairs with a copy of itself in order, or else moves
  // with it.
  void same_lines(Unit unit1, Unit unit2) {
    const std::int32_t family = one_.family(unit1);
    if (!(one_.may_hold(family) || two_.may_hold(family))) return;
    if (one_.key(unit1) == two_.key(unit2)) return;
    const std::optional<Unit> copy1 = one_.free_copy(two_, unit2, -1, one_.count, unit1);
    const auto [low, high] = one_.slot(unit1, two_);
    const std::optional<Unit> in_slot = two_.free_copy(one_, unit1, low, high);
    const std::optional<Unit> copy2 =
        in_slot ? in_slot : two_.free_copy(one_, unit1, -1, two_.count, unit2);
    if (!copy1 && !copy2) return;
    one_.set(unit1, Status::deleted);
    two_.set(unit2, Status::inserted);
    if (copy1) move(*copy1, unit2);
    if (copy2) {
      if (copy2 == in_slot)
        pair(unit1, *copy2);
      else
        move(unit1, *copy2);
    }
  }

  std::int64_t letters(Unit unit) { return letters_.of(static_cast<std::size_t>(unit)); }

  std::vector<std::int32_t> partner1_, partner2_;
  Side one_, two_;
  Letters& letters_;
  const std::int64_t min_move_;
  const bool by_lines_;
  bool swapped_ = false;
};

// A shown run of moved spans: [first1, end1) in text 1, [first2, end2) in text 2.
struct MovedRun {
  Unit first1, end1, first2, end2;
};

std::vector<MovedRun> shown_runs(const std::vector<Span>& moved) {
  std::vector<MovedRun> runs;
  for (const Span& s : moved) {
    if (!runs.empty() && runs.back().end1 == s.start1 && runs.back().end2 == s.start2) {
      runs.back().end1 += s.length;
      runs.back().end2 += s.length;
      continue;
    }
    runs.push_back({s.start1, s.start1 + s.length, s.start2, s.start2 + s.length});
  }
  return runs;
}

Settled Settling::run(const std::vector<Span>& paired, const std::vector<Span>& moved) {
  for (const std::vector<Span>* spans : {&paired, &moved}) {
    for (const Span& s : *spans) {
      for (std::int32_t k = 0; k < s.length; ++k) {
        partner1_[static_cast<std::size_t>(s.start1 + k)] = s.start2 + k;
        partner2_[static_cast<std::size_t>(s.start2 + k)] = s.start1 + k;
      }
    }
  }
  const Statuses& status1 = one_.status;
  for (MovedRun run : shown_runs(moved)) {
    auto [first1, end1, first2, end2] = run;
    if (swapped_) {  // a run may have lost edge units to a run settled before it
      while (first1 < end1 && !(status1[static_cast<std::size_t>(first1)] == Status::moved &&
                                partner1_[static_cast<std::size_t>(first1)] == first2)) {
        ++first1;
        ++first2;
      }
      while (first1 < end1 && !(status1[static_cast<std::size_t>(end1 - 1)] == Status::moved &&
                                partner1_[static_cast<std::size_t>(end1 - 1)] == end2 - 1)) {
        --end1;
        --end2;
      }
      if (first1 == end1) continue;
    }
    // Units beside the run are taken only when their texts are the same.
    if (first1 && first2 && one_.unit_text(first1 - 1) == two_.unit_text(first2 - 1)) {
      while (take(first1 - 1, first2 - 1)) {
        --first1;
        --first2;
      }
    }
    if (end1 < one_.count && end2 < two_.count && one_.unit_text(end1) == two_.unit_text(end2)) {
      while (take(end1, end2)) {
        ++end1;
        ++end2;
      }
    }
    if (end1 - first1 == 1) {
      if (by_lines_) same_lines(first1, first2);
      continue;
    }
    std::optional<std::int64_t> count;  // the run's letters and digits, counted when needed
    for (bool at_start : {true, false}) {
      while (end1 - first1 > 1) {
        const Unit unit1 = at_start ? first1 : end1 - 1;
        const Unit unit2 = at_start ? first2 : end2 - 1;
        const std::optional<std::pair<Unit, Unit>> pairing = in_place(unit1, unit2);
        if (!pairing) break;
        if (!count) {
          count = 0;
          for (Unit u = first1; u < end1; ++u) *count += letters(u);
        }
        if (*count - letters(unit1) < min_move_) break;
        *count -= letters(unit1);
        one_.set(unit1, Status::deleted);
        two_.set(unit2, Status::inserted);
        pair(pairing->first, pairing->second);
        if (at_start) {
          ++first1;
          ++first2;
        } else {
          --end1;
          --end2;
        }
      }
    }
    if (by_lines_ && end1 - first1 == 1) same_lines(first1, first2);
  }
  if (!(one_.changes || two_.changes)) return {paired, moved};
  std::vector<Span> moved_now = spans_of(status1, partner1_, Status::moved);
  if (swapped_ && min_move_ > 0) {
    // Runs that gave units away may hold too few letters now.
    std::vector<Span> kept = worth_reading(moved_now, letters_, min_move_);
    if (kept.size() < moved_now.size()) {
      std::size_t next = 0;  // kept is moved_now without some of its runs
      for (const Span& s : moved_now) {
        if (next < kept.size() && kept[next] == s) {
          ++next;
          continue;
        }
        for (std::int32_t k = 0; k < s.length; ++k) {
          one_.set(s.start1 + k, Status::deleted);
          two_.set(s.start2 + k, Status::inserted);
        }
      }
      moved_now = std::move(kept);
    }
  }
  return {spans_of(status1, partner1_, Status::paired), std::move(moved_now)};
}

}  // namespace

Settled settle_edges(const units::Text& text1, const units::Text& text2,
                     const std::vector<Span>& paired, const std::vector<Span>& moved,
                     Statuses& status1, Statuses& status2, UnitKeys& keys, Letters& letters,
                     std::int64_t min_move) {
  return Settling(text1, text2, status1, status2, keys, letters, min_move).run(paired, moved);
}

}  // namespace blockalign::alignment
