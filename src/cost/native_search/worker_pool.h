// Native threads that help long searches price their candidates: one pool
// per process, shared by the searches of every host thread, its threads
// started by the first search large enough to use them.
//
// A search posts an expansion's tasks, runs them itself as well, and takes
// them back before it returns; what a task computes never depends on the
// thread that runs it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace cost::native_search {

// Tasks 0 .. count - 1, independent of each other: run(context, task) is
// called once for each, on the poster's thread or on a helper's.  Task n
// goes first to the thread numbered (first_key + n) modulo the threads
// taking part, the poster being 0: with the same threads, a key goes to
// the same thread from one post to the next, and finds its data in that
// processor's cache, and every thread has a share of any run of keys.
struct Tasks {
  void (*run)(void* context, std::size_t task) noexcept;
  void* context;
  std::size_t count;
  std::size_t first_key;
};

class WorkerPool {
 public:
  // The pool to help a search whose largest expansion has `slots`
  // candidate slots, where expansions of `*shared_from` slots or more are
  // worth sharing (COST_PARALLEL_MIN, for the tests, replaces that figure
  // in `*shared_from`); its threads are started if they were not.  Null
  // where the search runs on its caller's thread alone.  Reads the
  // environment the first time in each process: called by one thread at a
  // time, while no other can change the environment (with the GIL held).
  static WorkerPool* for_search(std::size_t slots, std::size_t* shared_from) noexcept;

  // Whether the next expansion worth sharing is shared: not for a while
  // after one (of any search) kept waiting for a helper that lost its
  // processor, for longer each time in a row.  COST_PARALLEL_MIN has every
  // one shared.
  bool share_next() noexcept {
    if (shared_from_ >= 0 || alone_left_.load(std::memory_order_relaxed) <= 0) return true;
    alone_left_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  // Whether the last expansion shared was kept waiting so.
  void sharing_stalled(bool stalled) noexcept;

  // A search in progress, while it runs.  With others at once, each shares
  // its expansions with fewer helpers, each helper with one search at a
  // time, so that the searches and the helpers together keep about one
  // thread per CPU at work.
  class Search {
   public:
    explicit Search(WorkerPool* pool) noexcept : pool_(pool) {
      if (pool_) pool_->searches_.fetch_add(1, std::memory_order_relaxed);
    }
    ~Search() {
      if (pool_) pool_->searches_.fetch_sub(1, std::memory_order_relaxed);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

   private:
    WorkerPool* pool_;
  };

 private:
  friend class SharedTasks;
  static constexpr unsigned kMostThreads = 64;  // a bit each in a 64-bit mask
  static constexpr unsigned kJobSlots = 16;

  // How many of one thread's tasks were taken: by it, from the first on
  // (the low 32 bits), and by others, from the last back (the high 32),
  // so that a thread that is late loses only its last tasks.
  struct alignas(64) Claims {
    std::atomic<std::uint64_t> taken{0};
  };

  // A helper's mark in a JobSlot: the ticket it came in under, 0 when out.
  struct alignas(64) Presence {
    std::atomic<std::uint64_t> ticket{0};
  };

  // Where one caller's tasks are posted.  The ticket is odd while they
  // are; a helper marks itself in, then checks the ticket again before it
  // reads the tasks, so that the poster, having changed the ticket, only
  // waits for helpers already in to leave.  Where every task has run, the
  // poster leaves at once, and the place is not posted to again until its
  // helpers have left.
  struct JobSlot {
    alignas(64) std::atomic<bool> in_use{false};
    std::atomic<std::uint64_t> ticket{0};
    // Bit n: the pool's thread n takes part, as thread 1 + the number of
    // lower bits set (the poster is thread 0).
    std::atomic<std::uint64_t> helpers{0};
    Tasks tasks{};
    unsigned threads = 0;  // taking part, the poster's included
    Claims claims[kMostThreads];   // by the thread taking part
    Presence present[kMostThreads];  // by the pool's thread

    // The next task for thread `thread`: its own, then others'.
    bool take(unsigned thread, std::size_t* task) noexcept;
    // The next task of thread `owner`: from its first for the owner, from
    // its last for others.
    bool take_from(unsigned owner, bool own, std::size_t* task) noexcept;
    bool helped_under(std::uint64_t ticket, std::uint64_t helpers) const noexcept;
  };

  // A mail's low bits name its JobSlot.
  static constexpr std::uint32_t kSlotBits = 4;

  struct Start {
    WorkerPool* pool;
    unsigned thread;
  };

  explicit WorkerPool(int pid) noexcept;
  void start() noexcept;
  static void* thread_main(void* start) noexcept;
  [[noreturn]] void work(unsigned thread) noexcept;
  void help(unsigned thread, JobSlot& slot) noexcept;
  void send(std::uint64_t helpers, unsigned slot) noexcept;

  JobSlot slots_[kJobSlots];
  // Where each of the pool's threads is sent: the number of posts to it,
  // and in the low bits the JobSlot.  Every thread's mail lies side by
  // side, on as few cache lines as they take: a post to many threads
  // writes one line, where a line for each took one store after another
  // (13 threads: 0.5 us to post, against 1.5 us).
  alignas(64) std::atomic<std::uint32_t> mail_[kMostThreads] = {};
  // Whether each thread sleeps; written only as it goes to sleep and wakes.
  alignas(64) std::atomic<std::uint32_t> sleeping_[kMostThreads] = {};
  alignas(64) std::atomic<std::uint32_t> wakes_{0};  // where sleeping helpers wait
  std::atomic<unsigned> searches_{0};
  std::atomic<unsigned> awake_{0};  // helpers at work or watching for it
  // Whether one search alone runs: its helpers watch for its next post.
  // Several searches at once take fewer helpers each, some none, and
  // helpers watching for posts that may not come kept the processors busy
  // for nothing (eight 1,000-line searches in eight threads: 56 ms, against
  // 48 ms with only one search watched for and 46 ms with none).
  bool one_search_runs() const noexcept { return searches_.load(std::memory_order_relaxed) == 1; }
  bool crowded() const noexcept {
    return searches_.load(std::memory_order_relaxed) + awake_.load(std::memory_order_relaxed) >
           size_;
  }
  std::atomic<int> alone_left_{0};  // expansions to run alone
  std::atomic<int> backoff_{1};
  std::atomic<std::uint64_t> idle_helpers_{0};  // bit n: thread n is sent nowhere
  Start starts_[kMostThreads];
  int pid_;          // of the process that made it
  unsigned size_;    // threads, the caller's included
  long long shared_from_;  // COST_PARALLEL_MIN, or -1
  unsigned started_ = 0;  // threads started, the caller's not included
  bool starting_done_ = false;
};

// Tasks offered to a pool's threads, or, without a pool (or with no helper
// idle, or every place for posted tasks in use), left to the caller alone.
class SharedTasks {
 public:
  SharedTasks(WorkerPool* pool, const Tasks& tasks) noexcept;
  // Takes the tasks back: none starts afterwards, and those running have
  // ended when it returns.
  ~SharedTasks();
  SharedTasks(const SharedTasks&) = delete;
  SharedTasks& operator=(const SharedTasks&) = delete;

  // Every task has run, and has made its last use of the context (by the
  // caller's own account of their results): the tasks are then taken back
  // without waiting for the helpers to leave, which may be late to.
  void all_ran() noexcept { all_ran_ = true; }

  // Whether any helper was sent the tasks.
  bool helped() const noexcept { return slot_ != nullptr; }

  // The next task for the caller to run: its own, and with `steal` any
  // that no thread has taken.
  bool take(bool steal, std::size_t* task) noexcept;

 private:
  WorkerPool* pool_ = nullptr;
  WorkerPool::JobSlot* slot_ = nullptr;
  std::uint64_t helpers_ = 0;
  std::uint64_t ticket_ = 0;
  std::size_t next_ = 0;
  std::size_t count_;
  bool all_taken_ = false;
  bool all_ran_ = false;
};

// A moment's pause in a loop that waits for another thread; `spins`
// counts the pauses, and a long wait yields the processor.
void pause_briefly(unsigned* spins) noexcept;

}  // namespace cost::native_search
