#pragma once
// The blog's route table.

namespace routers {

// Registers the blog's routes with the framework. Called once by the process entry, after the
// settings are loaded and before InitEnv and Run.
void Init();

}  // namespace routers
