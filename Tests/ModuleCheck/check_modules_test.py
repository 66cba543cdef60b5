"""Scripts/check-modules on small fixture trees: a sound layering passes; an upward include, an
undeclared include of a nested module, a test that reaches above its module, a cycle and a desktop module
against the desktop's layers fail."""
import unittest

from fixture_trees import run_on_tree, write



def layered_tree(root):
    """Base <- Words <- Pipeline/Live <- Pipeline, each include declared."""
    core = "Sources/ScrivetCore/"
    write(root, core + "Base/CMakeLists.txt", "scrivet_module(ScrivetCore_Base SOURCES Text.cpp)\n")
    write(root, core + "Base/Text.hpp", "#pragma once\n")
    write(root, core + "Base/Text.cpp", '#include "ScrivetCore/Base/Text.hpp"\n#include <string>\n')
    write(root, core + "Words/CMakeLists.txt",
          "# word tools\nscrivet_module(ScrivetCore_Words\n  SOURCES Tokenizer.cpp\n  DEPENDS ScrivetCore_Base)\n")
    write(root, core + "Words/Tokenizer.hpp", '#pragma once\n#include "ScrivetCore/Base/Text.hpp"\n')
    write(root, core + "Words/Tokenizer.cpp", '#include "ScrivetCore/Words/Tokenizer.hpp"\n')
    write(root, core + "Pipeline/Live/CMakeLists.txt",
          "scrivet_module(ScrivetCore_Pipeline_Live SOURCES Session.cpp DEPENDS ScrivetCore_Words)\n")
    write(root, core + "Pipeline/Live/Session.hpp", '#pragma once\n#include "ScrivetCore/Words/Tokenizer.hpp"\n')
    write(root, core + "Pipeline/Live/Session.cpp", '#include "ScrivetCore/Pipeline/Live/Session.hpp"\n')
    write(root, core + "Pipeline/CMakeLists.txt",
          "scrivet_module(ScrivetCore_Pipeline SOURCES Run.cpp\n"
          "  DEPENDS ScrivetCore_Base ScrivetCore_Words ScrivetCore_Pipeline_Live)\n")
    write(root, core + "Pipeline/Run.cpp",
          '#include "ScrivetCore/Words/Tokenizer.hpp"\n#include "ScrivetCore/Pipeline/Live/Session.hpp"\n')
    # Tests may use their module's whole closure and the shared test support.
    write(root, "Tests/ScrivetCore/Pipeline/RunTests.cpp",
          '#include "ScrivetCore/Base/Text.hpp"\n#include "Support/Fixture.hpp"\n')


def desktop_tree(root, layers=("Low", "High")):
    """ScrivetMac/Low <- ScrivetMac/High over the core's Base, and the layers' table of the desktop."""
    desk = "Sources/ScrivetMac/"
    write(root, desk + "Low/CMakeLists.txt", "scrivet_module(ScrivetMac_Low SOURCES L.cpp DEPENDS ScrivetCore_Base)\n")
    write(root, desk + "Low/L.cpp", '#include "ScrivetCore/Base/Text.hpp"\n')
    write(root, desk + "High/CMakeLists.txt", "scrivet_module(ScrivetMac_High SOURCES H.cpp DEPENDS ScrivetMac_Low)\n")
    write(root, desk + "High/H.cpp", "\n")
    rows = "".join(f"| `{name}` | a module |\n" for name in layers)
    write(root, desk + "README.md", "# ScrivetMac\n\n## Layers\n\n| module | holds |\n|--|--|\n" + rows +
          "\n## Other\n\n| `Stray` | not a layer |\n")


class CheckModules(unittest.TestCase):
    def run_check(self, plant=None):
        return run_on_tree("check-modules", layered_tree, plant)

    def test_sound_layering_passes(self):
        code, out = self.run_check()
        self.assertEqual(code, 0, out)
        self.assertIn("4 modules", out)

    def test_linked_modules_and_platform_sources_pass(self):
        def plant(root):
            # The Words tests link the Pipeline/Live module besides their own, so they may include it.
            write(root, "Tests/CMakeLists.txt", "scrivet_module_tests(ScrivetCore/Words ScrivetCore_Pipeline_Live LABELS x)\n")
            write(root, "Tests/ScrivetCore/Words/TokenizerTests.cpp", '#include "ScrivetCore/Pipeline/Live/Session.hpp"\n')
            write(root, "Sources/Platform/Linux/Audio/CMakeLists.txt", "scrivet_module(Platform_Linux_Audio SOURCES Pulse.cpp)\n")
            write(root, "Sources/Platform/Linux/Audio/Pulse.cpp", "#include <pulse/pulseaudio.h>\n")
            write(root, "Sources/Platform/Linux/Sound/CMakeLists.txt", "scrivet_module(Platform_Linux_Sound SOURCES Play.cpp)\n")
            write(root, "Sources/Platform/Linux/Sound/Play.cpp", "#include <pulse/pulseaudio.h>\n")

        code, out = self.run_check(plant)
        self.assertEqual(code, 0, out)
        self.assertIn("6 modules", out)

    def test_desktop_modules_in_their_layers_pass(self):
        code, out = self.run_check(desktop_tree)
        self.assertEqual(code, 0, out)
        self.assertIn("6 modules", out)

    def test_desktop_layer_faults_fail_and_are_named(self):
        cases = {
            "a module declaring one above it": (
                lambda r: desktop_tree(r, ("High", "Low")),
                "ScrivetMac/High/CMakeLists.txt: declares ScrivetMac_Low, which is not below it in the layers"),
            "a module missing from the layers": (
                lambda r: desktop_tree(r, ("Low",)), "ScrivetMac/High: not in the layers of ScrivetMac/README.md"),
            "a layer that is no module": (
                lambda r: desktop_tree(r, ("Low", "Gone", "High")),
                "the layers name ScrivetMac/Gone, which is no module"),
            "no table of layers": (
                lambda r: (desktop_tree(r), write(r, "Sources/ScrivetMac/README.md", "# ScrivetMac\n")),
                "no table of layers"),
            "the core declaring a desktop module": (
                lambda r: (desktop_tree(r), write(r, "Sources/ScrivetCore/Words/CMakeLists.txt",
                                                  "scrivet_module(ScrivetCore_Words SOURCES Tokenizer.cpp "
                                                  "DEPENDS ScrivetCore_Base ScrivetMac_Low)\n")),
                "the core declares ScrivetMac_Low"),
            "the platform declaring a desktop module": (
                lambda r: (desktop_tree(r), write(r, "Sources/Platform/Seam/CMakeLists.txt",
                                                  "scrivet_module(Platform_Seam SOURCES S.cpp DEPENDS ScrivetMac_Low)\n")),
                "the platform declares ScrivetMac_Low"),
        }
        for name, (plant, expected) in cases.items():
            with self.subTest(name):
                code, out = self.run_check(plant)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_a_subfolder_program_may_include_what_it_links(self):
        def plant(root):
            write(root, "Tests/CMakeLists.txt", "scrivet_module_tests(ScrivetCore/Words)\n"
                  "scrivet_module_tests(ScrivetCore/Words/Live MODULE ScrivetCore_Words ScrivetCore_Pipeline_Live)\n")
            write(root, "Tests/ScrivetCore/Words/Live/LiveTests.cpp", '#include "ScrivetCore/Pipeline/Live/Session.hpp"\n')

        code, out = self.run_check(plant)
        self.assertEqual(code, 0, out)

    def test_faults_fail_and_are_named(self):
        cases = {
            "upward include": (
                lambda r: write(r, "Sources/ScrivetCore/Base/Text.cpp", '#include "ScrivetCore/Words/Tokenizer.hpp"\n'),
                "Base/Text.cpp: includes ScrivetCore/Words/Tokenizer.hpp but ScrivetCore_Base does not declare "
                "ScrivetCore_Words"),
            "indented include of a nested module": (
                lambda r: write(r, "Sources/ScrivetCore/Words/Tokenizer.cpp",
                                '  #  include "ScrivetCore/Pipeline/Live/Session.hpp"\n'),
                "ScrivetCore_Words does not declare ScrivetCore_Pipeline_Live"),
            "test above its module": (
                lambda r: write(r, "Tests/ScrivetCore/Words/TokenizerTests.cpp",
                                '#include "ScrivetCore/Pipeline/Live/Session.hpp"\n'),
                "Tests/ScrivetCore/Words/TokenizerTests.cpp: includes"),
            "test linking a module it does not name": (
                lambda r: (write(r, "Tests/CMakeLists.txt", "scrivet_module_tests(ScrivetCore/Words)\n"),
                           write(r, "Tests/ScrivetCore/Words/TokenizerTests.cpp",
                                 '#include "ScrivetCore/Pipeline/Live/Session.hpp"\n')),
                "Tests/ScrivetCore/Words/TokenizerTests.cpp: includes"),
            "module test including what only its subfolder's program links": (
                lambda r: (write(r, "Tests/CMakeLists.txt", "scrivet_module_tests(ScrivetCore/Words)\n"
                                 "scrivet_module_tests(ScrivetCore/Words/Live MODULE ScrivetCore_Words "
                                 "ScrivetCore_Pipeline_Live)\n"),
                           write(r, "Tests/ScrivetCore/Words/TokenizerTests.cpp",
                                 '#include "ScrivetCore/Pipeline/Live/Session.hpp"\n')),
                "Tests/ScrivetCore/Words/TokenizerTests.cpp: includes"),
            "system header of a platform service outside its module": (
                lambda r: write(r, "Sources/ScrivetCore/Words/Tokenizer.cpp", "#include <pulse/pulseaudio.h>\n"),
                "includes <pulse/pulseaudio.h>, which only the sources of Platform_Linux_Audio or Platform_Linux_Sound may "
                "include"),
            "system header of a platform service in its module's header": (
                lambda r: (write(r, "Sources/Platform/Linux/Audio/CMakeLists.txt",
                                 "scrivet_module(Platform_Linux_Audio SOURCES Pulse.cpp)\n"),
                           write(r, "Sources/Platform/Linux/Audio/Pulse.hpp", "#include <pulse/pulseaudio.h>\n")),
                "Linux/Audio/Pulse.hpp: includes <pulse/pulseaudio.h>"),
            "cycle": (
                lambda r: write(r, "Sources/ScrivetCore/Base/CMakeLists.txt",
                                "scrivet_module(ScrivetCore_Base SOURCES Text.cpp DEPENDS ScrivetCore_Words)\n"),
                "module cycle: ScrivetCore_Base -> ScrivetCore_Words -> ScrivetCore_Base"),
            "unknown dependency": (
                lambda r: write(r, "Sources/ScrivetCore/Words/CMakeLists.txt",
                                "scrivet_module(ScrivetCore_Words SOURCES Tokenizer.cpp DEPENDS ScrivetCore_Bse)\n"),
                "DEPENDS names ScrivetCore_Bse, which is no module"),
            "target named apart from its folder": (
                lambda r: write(r, "Sources/ScrivetCore/Words/CMakeLists.txt",
                                "scrivet_module(Words SOURCES Tokenizer.cpp DEPENDS ScrivetCore_Base)\n"),
                "module target Words should be ScrivetCore_Words"),
        }
        for name, (plant, expected) in cases.items():
            with self.subTest(name):
                code, out = self.run_check(plant)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
