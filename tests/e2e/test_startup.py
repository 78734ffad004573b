"""Start-up failures: one line on the standard error stream and status 1, no window."""

import os
import subprocess
import tempfile
import unittest

VIEWER = os.environ.get("QAVEL_VIEWER", "build/qavel-viewer")


class StartupFailureTest(unittest.TestCase):
    def test_a_video_driver_that_cannot_start_gives_the_init_message_and_status_1(self):
        env = dict(os.environ, SDL_VIDEODRIVER="no-such-driver")
        with tempfile.TemporaryDirectory() as workdir:
            result = subprocess.run([os.path.abspath(VIEWER)], cwd=workdir, env=env, timeout=30,
                                    stdin=subprocess.DEVNULL, capture_output=True)
            self.assertEqual(os.listdir(workdir), [], "nothing is written on the way out")
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("Unable to init SDL: "), lines[0])
        self.assertGreater(len(lines[0]), len("Unable to init SDL: "), "SDL's reason follows")


if __name__ == "__main__":
    unittest.main()
