#pragma once
// Fills the navigator's page makers: the pages and sheets that pages open by name
// (ui/page_names.h). The start-up calls it before anything is shown, and the test programs before
// their tests.

namespace tpos {

void fillPageMakers();

}  // namespace tpos
