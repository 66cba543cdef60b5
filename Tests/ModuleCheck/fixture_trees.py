"""Small source trees for the checks of Scripts/: write files into a temporary root, run a check on it."""
import os
import subprocess
import sys
import tempfile

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Scripts")


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w", encoding="utf-8") as f:
        f.write(text)


def run_on_tree(script, build, plant=None):
    """Runs Scripts/`script` on a fresh tree made by `build(root)` and then `plant(root)`: (exit status, output)."""
    with tempfile.TemporaryDirectory() as root:
        build(root)
        if plant:
            plant(root)
        result = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), root], capture_output=True, text=True,
                                timeout=60)
        return result.returncode, result.stdout
