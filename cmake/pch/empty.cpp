// The unit that carries the precompiled headers every other target reuses.
