// Stands in for GoogleTest's empty customisation header in the mingw-w64
// build. GCC 12's win32 thread model has no std::mutex or
// std::condition_variable, and GoogleTest's Notification (used to start its
// Windows threads) is written with them; here it waits on a Win32 event
// instead (notification.cpp). GoogleTest's own Mutex already uses Win32.
#ifndef GOOGLETEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_
#define GOOGLETEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_

#if defined(__MINGW32__)
#define GTEST_HAS_NOTIFICATION_ 1
namespace testing {
namespace internal {

class Notification {
 public:
  Notification();
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;
  void Notify();
  void WaitForNotification();

 private:
  void* event_;  // a manual-reset event
};

}  // namespace internal
}  // namespace testing
#endif

#endif  // GOOGLETEST_INCLUDE_GTEST_INTERNAL_CUSTOM_GTEST_PORT_H_
