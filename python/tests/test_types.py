"""The package's type hints: mypy finds no fault in the installed package, and
the overloads give each call form its return type (typing_sample.py)."""
import subprocess
import sys
from pathlib import Path

import vecspan


def test_mypy():
    sample = Path(__file__).with_name("typing_sample.py")
    for target in (["-p", "vecspan"], [str(sample)]):
        run = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", "/dev/null",
                              *target], capture_output=True, text=True,
                             cwd=Path(vecspan.__file__).parents[1])
        assert run.returncode == 0, run.stdout + run.stderr
