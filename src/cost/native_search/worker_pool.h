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
// stands for key first_key + n, of keys 0 .. keys - 1, which are dealt in
// equal runs to the threads taking part, the poster first: a key goes to
// the same thread from one post to the next, and finds its data in that
// processor's cache, and fewer keys are dealt to fewer threads.
struct Tasks {
  void (*run)(void* context, std::size_t task) noexcept;
  void* context;
  std::size_t count;
  std::size_t first_key;
  std::size_t keys;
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
  static constexpr unsigned kMostThreads = 64;
  static constexpr int kJobSlots = 16;

  // How many of one thread's tasks were taken: by it, from the first on
  // (the low 32 bits), and by others, from the last back (the high 32),
  // so that a thread that is late loses only its last tasks.
  struct alignas(64) Claims {
    std::atomic<std::uint64_t> taken{0};
  };

  // A helper's mark in a JobSlot: the ticket it came in under, 0 when
  // out; each on its own cache line, so that helpers coming in at once do
  // not wait for each other.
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
    // Read before a helper comes in: the pool's threads taking part (bit n
    // for thread n, which is thread 1 + the number of lower bits among
    // them, the poster being 0), all of them, the poster's included, and the
    // first with tasks of its own.
    std::atomic<std::uint64_t> helpers{0};
    std::atomic<unsigned> threads{0};
    std::atomic<unsigned> first_owner{0};
    Tasks tasks{};
    Claims claims[kMostThreads];
    Presence present[kMostThreads];  // by the pool's thread

    // Whether one of the pool's threads `helpers` (bit n for thread n)
    // that came in under `ticket` is still in.
    bool helped_under(std::uint64_t ticket, std::uint64_t helpers) const noexcept;

    // The next task for thread `thread`: its own first, then, with `steal`,
    // others' last.
    bool take(unsigned thread, bool steal, std::size_t* task) noexcept;
    bool take_from(unsigned owner, bool own, std::size_t* task) noexcept;
  };

  struct Start {
    WorkerPool* pool;
    unsigned thread;
  };

  explicit WorkerPool(int pid) noexcept;
  void start() noexcept;
  static void* thread_main(void* start) noexcept;
  [[noreturn]] void work(unsigned thread) noexcept;
  bool help(unsigned thread) noexcept;
  void await_post(std::uint64_t seen) noexcept;
  void post(JobSlot* slot, const Tasks& tasks, std::uint64_t ticket,
            std::uint64_t helpers) noexcept;

  JobSlot slots_[kJobSlots];
  std::atomic<std::uint64_t> posted_{0};  // counts the posts, for idle threads
  std::atomic<unsigned> sleepers_{0};
  std::atomic<unsigned> searches_{0};
  std::atomic<std::uint64_t> idle_helpers_{0};  // bit n: thread n takes part in no tasks
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  Start starts_[kMostThreads];
  int pid_;          // of the process that made it
  unsigned size_;    // threads, the caller's included
  long long shared_from_;  // COST_PARALLEL_MIN, or -1
  unsigned started_ = 0;  // threads started, the caller's not included
  bool starting_done_ = false;
};

// Tasks offered to a pool's threads, or, without a pool (or with every
// place for posted tasks in use), left to the caller alone.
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

  // The next task for the caller to run: its own, and with `steal` any
  // that no thread has taken.
  bool take(bool steal, std::size_t* task) noexcept {
    if (!slot_) {
      *task = next_++;
      return *task < count_;
    }
    // Once every task is taken, none comes back.
    if (all_taken_) return false;
    if (slot_->take(0, steal, task)) return true;
    all_taken_ = steal;
    return false;
  }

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
