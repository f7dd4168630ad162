/*
 * Names the calling thread through pthreads; a refused name is ignored.
 */
#include <pthread.h>

#include "base/thread_name.h"

namespace orvalen {

void NameCurrentThread(const char* name) { (void)pthread_setname_np(pthread_self(), name); }

}  // namespace orvalen
