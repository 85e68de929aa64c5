// Text patterns of the GetLike family: '%' matches any run of characters
// (also none), '_' any one character; letter case (A to Z only) is ignored
// unless `caseMatters`. A null key or pattern matches nothing.
#pragma once

namespace recordstore {

bool LikeMatch(const char* key, const char* pattern, bool caseMatters);

}  // namespace recordstore
