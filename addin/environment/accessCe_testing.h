// Test-only hook of accessCe: a test process stands for many loads of the
// add-in, so tests forget the cached environment name between cases.
#pragma once

namespace fewn::addin::accessCe::testing {

void ForgetCodeEnvironmentName();

}  // namespace fewn::addin::accessCe::testing
