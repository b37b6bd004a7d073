// Values placed into the join commands that operators paste into a root
// shell: anything beyond a plain word is single-quoted, so a value can never
// add a command of its own.
#pragma once

#include <string>
#include <string_view>

namespace vorn::portune::biz::batchnode {

// The value as it stands when it holds only A-Za-z0-9 and ._:/=@%+,- (the
// empty text included); otherwise in single quotes, an inner quote as '\''.
std::string ShellQuote(std::string_view value);

}  // namespace vorn::portune::biz::batchnode
