#pragma once
// The blog's route table.

namespace routers {

// Registers the blog's routes with the application's router, in order, and the filter that
// puts the blog's response headers on every answer. Called once from the start sequence,
// before the server runs.
void Init();

}  // namespace routers
