// Added to RE2's sources for the Windows build (scripts/re2-source): a
// once for RE2's lazy set-ups whose function may throw. mingw-w64's
// std::call_once runs on winpthreads' pthread_once, which keeps its lock
// when the function throws, so that the next call on that flag, or on any
// flag later at the same address, waits forever; and a failed allocation
// inside RE2 (a DFA, the reverse program) throws std::bad_alloc to the
// caller, which turns it into OutOfMemory and may run again.
#ifndef UTIL_VENDREL_ONCE_H_
#define UTIL_VENDREL_ONCE_H_

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace re2 {

class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

 private:
  template <typename F, typename... Args>
  friend void CallOnce(OnceFlag& flag, F&& f, Args&&... args);
  std::atomic<bool> done_{false};
  std::mutex mu_;
};

// As std::call_once: f runs once; if it throws, the next call tries again.
template <typename F, typename... Args>
void CallOnce(OnceFlag& flag, F&& f, Args&&... args) {
  if (flag.done_.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard<std::mutex> lock(flag.mu_);
  if (flag.done_.load(std::memory_order_relaxed)) {
    return;
  }
  std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
  flag.done_.store(true, std::memory_order_release);
}

}  // namespace re2

#endif  // UTIL_VENDREL_ONCE_H_
