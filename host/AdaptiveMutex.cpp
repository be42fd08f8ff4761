#include "host/AdaptiveMutex.h"

#include <cerrno>
#include <system_error>

namespace multisoap {

AdaptiveMutex::AdaptiveMutex() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
#ifdef __GLIBC__
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  const int error = pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_mutex_init");
}

AdaptiveMutex::~AdaptiveMutex() { pthread_mutex_destroy(&mutex_); }

void AdaptiveMutex::lock() {
  const int error = pthread_mutex_lock(&mutex_);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_mutex_lock");
}

bool AdaptiveMutex::try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

void AdaptiveMutex::unlock() { pthread_mutex_unlock(&mutex_); }

}  // namespace multisoap
