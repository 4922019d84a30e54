#pragma once
// Where the built programs and the test data live. They are defined in a file generated into the
// build folder, not as compiler definitions, so test objects are the same in every checkout and
// compiler caches share them across worktrees.
namespace qv_test_paths {
extern const char* const engine_binary;
extern const char* const gamepack_binary;
extern const char* const examples_dir;
extern const char* const tests_dir;
extern const char* const test_library;
extern const char* const slow_disk_library;
} // namespace qv_test_paths

#define QV_ENGINE_BINARY (qv_test_paths::engine_binary)
#define QV_GAMEPACK_BINARY (qv_test_paths::gamepack_binary)
#define QV_EXAMPLES_DIR (qv_test_paths::examples_dir)
#define QV_TESTS_DIR (qv_test_paths::tests_dir)
#define QV_TEST_LIBRARY (qv_test_paths::test_library)
#define QV_SLOW_DISK_LIBRARY (qv_test_paths::slow_disk_library)
