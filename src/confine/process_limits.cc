/*
 * Reads the current limit pair, clamps each value down, and writes both back in one call.
 */
#include "confine/process_limits.h"

namespace dwv::cmd {

bool LowerLimit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit limit {};
  if (::getrlimit(resource, &limit) != 0) return false;
  // Soft 10 with hard 5 becomes 10 and 10; otherwise the last clamp would cut the soft value to 5.
  if (hard < soft) hard = soft;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > hard) limit.rlim_max = hard;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > soft) limit.rlim_cur = soft;
  if (limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(resource, &limit) == 0;
}

}  // namespace dwv::cmd
