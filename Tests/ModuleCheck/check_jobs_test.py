"""Scripts/check-jobs on small fixture trees: owned work, Support's own submissions and mentions in
comments and strings pass; each kind of detached job fails, named with its file and line; the allow-list
lets a listed file offend and fails on a listed file that no longer offends or no longer exists."""
import unittest

from fixture_trees import run_on_tree, write


OWNED = """#include "ScrivetCore/Support/PostAndReply.hpp"
// Executor::shared().submit([] {}) would detach it; the scope owns it instead.
void Panel::refresh() {
    const char* note = "Executor::shared().submit(work); thread.detach();";
    auto raw = R"x(pthread_detach(self); executor_->submit(job);)x";
    const long big = 1'000'000;
    postAndReply(tasks_, main_, weak_.weak(), [](const CancelToken&) { return 1; }, [](Panel&, int) {});
    tasks_.spawn([](CancelToken) {});
    (void)note, (void)raw, (void)big;
}
"""


def tree(root):
    write(root, "Sources/ScrivetCore/Support/Executor.cpp", "void f() { Executor::shared().submit([] {}); }\n")
    write(root, "Sources/ScrivetCore/Support/Deep/Pool.cpp", "void g(std::thread& t) { t.detach(); }\n")
    write(root, "Sources/ScrivetMac/Overlay/Panel.cpp", OWNED)
    write(root, "Sources/ScrivetMac/Overlay/Panel.hpp", "#pragma once\nclass Panel { TaskScope tasks_{\"panel\"}; };\n")
    write(root, "Tests/ScrivetMac/Overlay/PanelTests.cpp", "void t() { Executor::shared().submit([] {}); }\n")


class CheckJobs(unittest.TestCase):
    def run_check(self, plant=None):
        return run_on_tree("check-jobs", tree, plant)

    def test_owned_work_supports_submissions_and_mentions_pass(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("2 files read", out)  # Support's files and the tests are not read

    def test_each_detached_job_fails_with_its_file_and_line(self):
        cases = {
            "the shared executor": ("void f() {\n    Executor::shared().submit([] {});\n}\n",
                                    "Sources/ScrivetMac/Durability/Clips.cpp:2: Executor::shared().submit"),
            "the shared executor through a pointer": ("void f() { Executor :: shared ( ) -> submit(job); }\n",
                                                      "Clips.cpp:1: Executor::shared().submit"),
            "an executor member": ("void f() {\n\n    state_->executor->submit([] {});\n}\n",
                                   "Clips.cpp:3: an executor's submit"),
            "a detached thread": ("void f() {\n    std::thread([] {}).detach();\n}\n", "Clips.cpp:2: a detached thread"),
            "a detached pthread": ("void f() { pthread_detach(pthread_self()); }\n", "Clips.cpp:1: pthread_detach"),
            "after a comment that ends": ("/* owned */ void f() { worker.detach(); } // done\n",
                                          "Clips.cpp:1: a detached thread"),
        }
        for name, (source, expected) in cases.items():
            with self.subTest(name):
                code, out = self.run_check(lambda r, s=source: write(r, "Sources/ScrivetMac/Durability/Clips.cpp", s))
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("give the job an owner", out)

    def test_the_allow_list_only_shrinks(self):
        detached = "void f() { Executor::shared().submit([] {}); }\n"
        allowed = "# still to convert\nSources/ScrivetMac/Durability/Clips.cpp  # the clip upload\n"
        cases = {
            "a listed file that offends passes": (detached, allowed, 0, "beyond the 2 file(s)"),
            "a listed file that no longer offends fails": (
                "void f() { tasks_.spawn([](CancelToken) {}); }\n", allowed, 1,
                "Scripts/check-jobs.allowed: Sources/ScrivetMac/Durability/Clips.cpp detaches no job any more"),
            "a listed file that is gone fails": (
                None, allowed, 1, "Scripts/check-jobs.allowed: Sources/ScrivetMac/Durability/Clips.cpp does not exist"),
            "an unlisted file beside a listed one fails": (
                detached, "Sources/ScrivetMac/Durability/Other.cpp\n", 1,
                "Sources/ScrivetMac/Durability/Clips.cpp:1: Executor::shared().submit"),
        }
        for name, (source, listed, expected_code, expected) in cases.items():
            with self.subTest(name):
                def plant(root, source=source, listed=listed):
                    if source is not None:
                        write(root, "Sources/ScrivetMac/Durability/Clips.cpp", source)
                    write(root, "Sources/ScrivetMac/Durability/Other.cpp", detached)
                    write(root, "Scripts/check-jobs.allowed", listed + "Sources/ScrivetMac/Durability/Other.cpp\n")

                code, out = self.run_check(plant)
                self.assertEqual(code, expected_code, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
