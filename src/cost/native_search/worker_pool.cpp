#include "native_search/worker_pool.h"

#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <new>

namespace cost::native_search {

namespace {

// How long an idle helper watches for new tasks before it sleeps; while
// one search alone runs, longer than it spends between two shared
// expansions (up to a few ms at 1,000 lines, in runs of expansions too
// small to share): waking a helper costs the post that needs it tens of
// microseconds of the search's own time here.
constexpr std::chrono::microseconds kIdleSpin{100};
constexpr std::chrono::microseconds kIdleSpinWhileSearching{10000};
constexpr unsigned kSpinsBeforeYield = 2048;
// The expansions run alone after sharing was kept waiting, at most.
constexpr int kLongestBackoff = 1024;

std::atomic<WorkerPool*> process_pool{nullptr};

// The variable as a count, or -1 when unset or not a count.
long long count_in_environment(const char* name) noexcept {
  const char* text = std::getenv(name);
  if (!text || !*text) return -1;
  char* end;
  errno = 0;
  long long count = std::strtoll(text, &end, 10);
  if (*end || errno || count < 0) return -1;
  return count;
}

unsigned usable_cpus() noexcept {
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) return static_cast<unsigned>(CPU_COUNT(&cpus));
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

// The handshake with a helper going to sleep: each side stores its own word,
// then loads the other's, with a full fence between, so that one of them
// sees the other.  ThreadSanitizer does not follow fences (GCC warns that
// it does not): there the stores and loads are sequentially consistent
// instead, one fence each.
#if defined(__SANITIZE_THREAD__)
#define COST_FENCES_UNFOLLOWED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define COST_FENCES_UNFOLLOWED 1
#endif
#endif
#ifdef COST_FENCES_UNFOLLOWED
constexpr std::memory_order kBeforeFence = std::memory_order_seq_cst;
constexpr std::memory_order kAfterFence = std::memory_order_seq_cst;
void full_fence() noexcept {}
#else
constexpr std::memory_order kBeforeFence = std::memory_order_release;
constexpr std::memory_order kAfterFence = std::memory_order_relaxed;
void full_fence() noexcept { std::atomic_thread_fence(std::memory_order_seq_cst); }
#endif

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void pause_briefly(unsigned* spins) noexcept {
  if (++*spins < kSpinsBeforeYield) {
    relax();
  } else {
    sched_yield();
  }
}

WorkerPool::WorkerPool(int pid) noexcept : pid_(pid) {
  unsigned size = usable_cpus();
  long long cap = count_in_environment("COST_THREADS");
  if (cap > 0 && static_cast<unsigned long long>(cap) < size) size = static_cast<unsigned>(cap);
  size_ = size < kMostThreads ? size : kMostThreads;
  shared_from_ = count_in_environment("COST_PARALLEL_MIN");
}

WorkerPool* WorkerPool::for_search(std::size_t slots, std::size_t* shared_from) noexcept {
  int pid = static_cast<int>(getpid());
  WorkerPool* pool = process_pool.load(std::memory_order_acquire);
  if (!pool || pool->pid_ != pid) {
    // The first search of this process.  A pool inherited through fork is
    // left as it is: its threads did not survive the fork, and its lock
    // may have been held by one of them.
    void* memory = std::aligned_alloc(alignof(WorkerPool), sizeof(WorkerPool));
    if (!memory) return nullptr;
    pool = new (memory) WorkerPool(pid);
    process_pool.store(pool, std::memory_order_release);
  }
  if (pool->shared_from_ >= 0) *shared_from = static_cast<std::size_t>(pool->shared_from_);
  if (pool->size_ < 2 || slots < *shared_from) return nullptr;
  if (!pool->starting_done_) pool->start();
  return pool->started_ > 0 ? pool : nullptr;
}

// Threads that cannot be started leave fewer helpers, or none.  The pool
// lives as long as the process.
void WorkerPool::start() noexcept {
  starting_done_ = true;
  // Signals go to the host's own threads, whose handlers expect them.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  for (unsigned n = 1; n < size_; ++n) {
    starts_[n] = Start{this, n};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, thread_main, &starts_[n]) != 0) break;
    pthread_detach(thread);
    ++started_;
    awake_.fetch_add(1, std::memory_order_relaxed);
    idle_helpers_.fetch_or(std::uint64_t{1} << n, std::memory_order_relaxed);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void* WorkerPool::thread_main(void* start) noexcept {
  const Start& s = *static_cast<const Start*>(start);
  pthread_setname_np(pthread_self(), "cost-search");
  s.pool->work(s.thread);
}

// A busy machine (more threads at work than processors) puts helpers off
// their processors, and the search waits for them: the search then runs
// alone, trying again now and then.
void WorkerPool::sharing_stalled(bool stalled) noexcept {
  if (!stalled) {
    backoff_.store(1, std::memory_order_relaxed);
    return;
  }
  int backoff = backoff_.load(std::memory_order_relaxed);
  alone_left_.store(backoff, std::memory_order_relaxed);
  backoff_.store(std::min(backoff * 2, kLongestBackoff), std::memory_order_relaxed);
}

void WorkerPool::work(unsigned thread) noexcept {
  std::atomic<std::uint32_t>& mail = mail_[thread];
  std::atomic<std::uint32_t>& sleeping = sleeping_[thread];
  std::uint32_t seen = 0;
  for (;;) {
    // Watches for a post a while, then sleeps until one.
    // Not while the searches and the helpers awake outnumber the CPUs: it
    // would keep a processor from a search.
    const auto idle_since = std::chrono::steady_clock::now();
    auto watching = [&] {
      if (crowded()) return false;
      auto watched = std::chrono::steady_clock::now() - idle_since;
      return watched < (one_search_runs() ? kIdleSpinWhileSearching : kIdleSpin);
    };
    for (unsigned spins = 0; mail.load(std::memory_order_acquire) == seen;) {
      if (++spins % 256 != 0 || watching()) {
        relax();
        continue;
      }
      awake_.fetch_sub(1, std::memory_order_relaxed);
      // A poster stores the mail before it reads `sleeping`, this thread
      // stores `sleeping` before it reads the mail: one sees the other.
      sleeping.store(1, kBeforeFence);
      full_fence();
      for (;;) {
        std::uint32_t wakes = wakes_.load();
        if (mail.load() != seen) break;
        syscall(SYS_futex, &wakes_, FUTEX_WAIT_PRIVATE, wakes, nullptr, nullptr, 0);
      }
      sleeping.store(0, std::memory_order_relaxed);
      awake_.fetch_add(1, std::memory_order_relaxed);
    }
    seen = mail.load(std::memory_order_acquire);
    help(thread, slots_[seen & ((1u << kSlotBits) - 1)]);
  }
}

// Sleeping helpers are woken all at once, in one call, whichever were sent
// work: those that were not sleep again.
//
// Every helper's mail is stored before one fence, not each behind a fence
// of its own.
void WorkerPool::send(std::uint64_t helpers, unsigned slot) noexcept {
  for (std::uint64_t left = helpers; left; left &= left - 1) {
    std::atomic<std::uint32_t>& mail = mail_[__builtin_ctzll(left)];
    std::uint32_t posts = (mail.load(std::memory_order_relaxed) >> kSlotBits) + 1;
    mail.store(posts << kSlotBits | slot, kBeforeFence);
  }
  full_fence();
  std::uint32_t asleep = 0;
  for (std::uint64_t left = helpers; left; left &= left - 1) {
    asleep |= sleeping_[__builtin_ctzll(left)].load(kAfterFence);
  }
  if (asleep) {
    wakes_.fetch_add(1);
    syscall(SYS_futex, &wakes_, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
  }
}

bool WorkerPool::JobSlot::take_from(unsigned owner, bool own, std::size_t* task) noexcept {
  // The owner's tasks are first, first + threads, ...: `total` of them.
  const std::size_t first = (owner + threads - tasks.first_key % threads) % threads;
  if (first >= tasks.count) return false;
  const std::uint64_t total = (tasks.count - first + threads - 1) / threads;
  std::atomic<std::uint64_t>& taken = claims[owner].taken;
  std::uint64_t ends = taken.load(std::memory_order_relaxed);
  for (;;) {
    std::uint64_t front = ends & 0xFFFFFFFFu, back = ends >> 32;
    if (front + back >= total) return false;
    if (taken.compare_exchange_weak(ends, ends + (own ? 1 : std::uint64_t{1} << 32),
                                    std::memory_order_relaxed)) {
      *task = first + (own ? front : total - 1 - back) * threads;
      return true;
    }
  }
}

// A thread's own tasks first, then the others' last ones, the next
// thread's first.
bool WorkerPool::JobSlot::take(unsigned thread, std::size_t* task) noexcept {
  if (take_from(thread, true, task)) return true;
  for (unsigned k = 1; k < threads; ++k) {
    if (take_from(thread + k < threads ? thread + k : thread + k - threads, false, task)) {
      return true;
    }
  }
  return false;
}

bool WorkerPool::JobSlot::helped_under(std::uint64_t ticket, std::uint64_t helpers) const noexcept {
  for (; helpers; helpers &= helpers - 1) {
    if (present[__builtin_ctzll(helpers)].ticket.load() == ticket) return true;
  }
  return false;
}

// A helper runs its own tasks, then those that others have not reached.
void WorkerPool::help(unsigned thread, JobSlot& slot) noexcept {
  std::uint64_t ticket = slot.ticket.load();
  const std::uint64_t bit = std::uint64_t{1} << thread;
  std::uint64_t helpers = slot.helpers.load(std::memory_order_relaxed);
  if (!(ticket & 1) || !(helpers & bit)) return;
  const unsigned part = 1 + static_cast<unsigned>(__builtin_popcountll(helpers & (bit - 1)));
  std::atomic<std::uint64_t>& present = slot.present[thread].ticket;
  present.store(ticket);
  if (slot.ticket.load() == ticket) {
    for (std::size_t task; slot.take(part, &task);) slot.tasks.run(slot.tasks.context, task);
  }
  present.store(0, std::memory_order_release);
}

SharedTasks::SharedTasks(WorkerPool* pool, const Tasks& tasks) noexcept : count_(tasks.count) {
  if (!pool) return;
  // Searches running at once share the CPUs that none of them keeps busy,
  // each taking whole helpers that no other has: a share rounded up would
  // put more threads at work than CPUs.
  unsigned searches = pool->searches_.load(std::memory_order_relaxed);
  if (searches == 0) searches = 1;
  unsigned spare = pool->size_ > searches ? pool->size_ - searches : 0;
  unsigned wanted = spare / searches;
  // A helper beyond one per task would find none of its own.
  if (tasks.count - 1 < wanted) wanted = static_cast<unsigned>(tasks.count - 1);
  std::uint64_t idle = pool->idle_helpers_.load(std::memory_order_relaxed), taken;
  do {
    taken = 0;
    std::uint64_t left = idle;
    for (unsigned n = 0; n < wanted && left; ++n, left &= left - 1) taken |= left & -left;
    if (!taken) return;
  } while (!pool->idle_helpers_.compare_exchange_weak(idle, idle & ~taken,
                                                       std::memory_order_acquire));
  for (unsigned n = 0; n < WorkerPool::kJobSlots; ++n) {
    WorkerPool::JobSlot& slot = pool->slots_[n];
    bool in_use = false;
    if (slot.in_use.load(std::memory_order_relaxed) ||
        !slot.in_use.compare_exchange_strong(in_use, true, std::memory_order_acquire)) {
      continue;
    }
    // A helper of the last tasks posted here, still in.
    if (slot.helped_under(slot.ticket.load(std::memory_order_relaxed) - 1,
                          slot.helpers.load(std::memory_order_relaxed))) {
      slot.in_use.store(false, std::memory_order_release);
      continue;
    }
    pool_ = pool;
    slot_ = &slot;
    helpers_ = taken;
    ticket_ = slot.ticket.load(std::memory_order_relaxed) + 1;
    const unsigned threads = 1 + static_cast<unsigned>(__builtin_popcountll(taken));
    slot.tasks = tasks;
    slot.threads = threads;
    slot.helpers.store(taken, std::memory_order_relaxed);
    for (unsigned part = 0; part < threads; ++part) {
      slot.claims[part].taken.store(0, std::memory_order_relaxed);
    }
    slot.ticket.store(ticket_);
    pool->send(taken, n);
    return;
  }
  pool->idle_helpers_.fetch_or(taken, std::memory_order_release);
}

// The caller's own tasks; with `steal`, any.
bool SharedTasks::take(bool steal, std::size_t* task) noexcept {
  if (!slot_) {
    *task = next_++;
    return *task < count_;
  }
  if (all_taken_) return false;
  if (!steal) return slot_->take_from(0, true, task);
  // Once every task is taken, none comes back.
  all_taken_ = !slot_->take(0, task);
  return !all_taken_;
}

// Tasks left are marked taken (there are fewer than count_ of each
// thread's), so that a helper still in starts none.  Where every task ran,
// every one was taken already.
SharedTasks::~SharedTasks() {
  if (!slot_) return;
  if (!all_ran_) {
    for (unsigned part = 0; part < slot_->threads; ++part) {
      slot_->claims[part].taken.store(count_, std::memory_order_relaxed);
    }
  }
  slot_->ticket.store(ticket_ + 1);
  if (!all_ran_) {
    for (unsigned spins = 0; slot_->helped_under(ticket_, helpers_);) pause_briefly(&spins);
  }
  slot_->in_use.store(false, std::memory_order_release);
  pool_->idle_helpers_.fetch_or(helpers_, std::memory_order_release);
}

}  // namespace cost::native_search
