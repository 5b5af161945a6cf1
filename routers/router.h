#pragma once
// The blog's route table.

namespace routers {

// Registers the blog's sixteen routes with the application's router, in order. Called once
// from the start sequence, before the server runs.
void Init();

}  // namespace routers
