#!/usr/bin/python3
"""The main window as a screen reader meets it: the real application on a private X server,
found and driven through a private accessibility bus alone (AT-SPI, as pyatspi gives it to
screen readers), with a private sound server behind it.

Everything the test starts (X server, session bus, accessibility bus with its registry, sound
server, application) runs in a process group of its own, dies with the test process and is ended
by the fixture, also when a check fails; a part that does not come within its bound fails the
test at once with what it wrote.

    window_accessibility_test.py --thrumlet PATH --rumble PATH [--gtest_filter=PATTERN]

--gtest_filter selects checks by name (Class.method, * as a wildcard), as for the project's
GoogleTest executables, so that testing/command/mutants.sh can name them.
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

# Generous: a loaded two-core machine starting an X server, two buses and a sound server.
START_BOUND = 30.0
# For the window to answer a press, a menu to open, a window to come or go.
STEP_BOUND = 15.0
POLL_INTERVAL = 0.05
# Calls to the application over the bus (milliseconds): as long as a step may take rather than the
# library's fraction of a second, and from the start (no grace while an application starts up,
# which would let a call to a hung application wait for ever).
CALL_TIMEOUT = (int(STEP_BOUND * 1000), -1)
# For the one call whose answer is known to wait until the user acts.
UNANSWERED_CALL_TIMEOUT = (1000, -1)

DIRECTORY_PREFIX = "thrumlet-a11y-"
SINK_NAME = "thrumlet_null"
WINDOW_TITLE = "Thrumlet v1.1.0.0"
ABOUT_TITLE = "About Thrumlet"
ABOUT_ITEM = "About Thrumlet..."
MENU_KEYSYM = 0xFF67  # XK_Menu: the key that opens the window menu

THRUMLET = None
RUMBLE = None

# pyatspi connects to the accessibility bus it finds when it is first imported, so it is
# imported once the test's own bus is up.
pyatspi = None
Atspi = None
GLib = None


class PartFailed(AssertionError):
    """A part of the session did not come."""


def wait_for(condition, bound, what, pump=None, failure=None):
    """Polls condition until it returns something true, which is returned; fails once the bound
    has passed, with what failure() says. pump, when given, runs between polls (the
    accessibility event loop)."""
    deadline = time.monotonic() + bound
    while True:
        if pump:
            pump()
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            detail = ":\n" + failure() if failure else ""
            raise AssertionError(f"{what} did not happen within {bound:.0f} s{detail}")
        time.sleep(POLL_INTERVAL)


class Parts:
    """The processes the test starts, each the leader of its own process group."""

    def __init__(self, directory):
        self.directory = directory
        self.processes = []  # (name, Popen), in starting order

    def start(self, name, arguments, environment, **options):
        log = open(os.path.join(self.directory, name + ".log"), "wb")
        # setpriv: killed when the test process dies, even by SIGKILL.
        process = subprocess.Popen(
            ["setpriv", "--pdeathsig", "KILL", "--"] + arguments,
            env=environment,
            stdin=subprocess.DEVNULL,
            stderr=log,
            stdout=options.pop("stdout", log),
            start_new_session=True,
            **options,
        )
        log.close()
        self.processes.append((name, process))
        return process

    def log(self, name):
        try:
            with open(os.path.join(self.directory, name + ".log"), errors="replace") as file:
                return file.read()
        except OSError:
            return ""

    def read_line(self, name, stream):
        """The first line the part writes to stream; a failure, with its log, when none comes
        within the bound."""
        ready, _, _ = select.select([stream], [], [], START_BOUND)
        line = stream.readline().strip() if ready else ""
        if not line:
            raise PartFailed(f"{name} ended or did not say where it listens within "
                             f"{START_BOUND:.0f} s:\n{self.log(name)}")
        return line

    def check_running(self, name, process, *related):
        """Fails, with the logs of the part and of the related parts, when the part ended."""
        if process.poll() is not None:
            logs = "".join(f"\n== {part}:\n{self.log(part)}" for part in (name,) + related)
            raise PartFailed(f"{name} ended with status {process.returncode}:{logs}")

    def stop(self, process):
        """Ends the process and all it started: politely first, then by force."""
        if process.stdout:
            process.stdout.close()
        for sig, bound in ((signal.SIGTERM, 5), (signal.SIGKILL, 5)):
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                process.wait(bound)
            except subprocess.TimeoutExpired:
                continue
            # The group may outlive its leader (a bus's helpers).
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return

    def stop_all(self):
        for name, process in reversed(self.processes):
            self.stop(process)
        self.processes.clear()


def remove_orphaned_directories():
    """Removes the directories of sessions whose test process died without tearing down (their
    parts died with it); each names its owner in the file "owner"."""
    root = tempfile.gettempdir()
    for name in os.listdir(root):
        if not name.startswith(DIRECTORY_PREFIX):
            continue
        try:
            with open(os.path.join(root, name, "owner")) as file:
                os.kill(int(file.read()), 0)
        except ProcessLookupError:
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
        except (OSError, ValueError):
            pass  # still being set up, or not ours to judge


def clean_environment(directory):
    """This process's environment without any session's addresses, pointed at directory."""
    environment = {
        name: value
        for name, value in os.environ.items()
        if not name.startswith(("PULSE_", "PIPEWIRE_", "XDG_", "DBUS_", "QT_", "AT_SPI", "GTK_"))
        and name not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "HOME")
    }
    environment.update(
        HOME=directory,
        XDG_RUNTIME_DIR=directory,
        XDG_CONFIG_HOME=os.path.join(directory, "config"),
        XDG_DATA_HOME=os.path.join(directory, "data"),
        XDG_CACHE_HOME=os.path.join(directory, "cache"),
        XDG_STATE_HOME=os.path.join(directory, "state"),
    )
    return environment


class Session:
    """A desktop session of the test's own: X server, session bus, accessibility bus and
    registry, and a sound server whose default sink is a float null sink."""

    def __init__(self):
        remove_orphaned_directories()
        self.directory = tempfile.mkdtemp(prefix=DIRECTORY_PREFIX)
        with open(os.path.join(self.directory, "owner"), "w") as file:
            file.write(f"{os.getpid()}\n")
        self.parts = Parts(self.directory)
        self.environment = clean_environment(self.directory)

    def start(self):
        self._start_x_server()
        self._start_session_bus()
        self._start_accessibility_bus()
        self._start_sound_server()

    def stop(self):
        self.parts.stop_all()
        shutil.rmtree(self.directory, ignore_errors=True)

    def _start_x_server(self):
        # -noreset: the server would otherwise reset whenever its last client leaves (the
        # accessibility bus launcher, having published the bus's address on the root window),
        # refusing connections meanwhile and dropping that address.
        read_end, write_end = os.pipe()
        with os.fdopen(read_end) as display:
            self.parts.start(
                "Xvfb",
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
                 "-nolisten", "tcp", "-noreset", "-auth", os.path.join(self.directory, "xauth")],
                self.environment,
                pass_fds=(write_end,),
            )
            os.close(write_end)
            number = self.parts.read_line("Xvfb", display)
        self.environment["DISPLAY"] = ":" + number
        self.environment["XAUTHORITY"] = os.path.join(self.directory, "xauth")

    def _start_session_bus(self):
        # A bus that activates no services: every part on it is started here.
        config = os.path.join(self.directory, "session-bus.conf")
        with open(config, "w") as file:
            file.write(
                '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                "<busconfig><type>session</type>"
                f"<listen>unix:path={self.directory}/bus</listen><auth>EXTERNAL</auth>"
                '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n'
            )
        bus = self.parts.start(
            "session-bus",
            ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
             "--print-address=1"],
            self.environment,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = self.parts.read_line("session-bus",
                                                                           bus.stdout)

    def _start_accessibility_bus(self):
        launcher = self.parts.start(
            "accessibility-bus",
            [launcher_path(), "--launch-immediately", "--a11y=1", "--screen-reader=1"],
            self.environment,
        )

        def answers():
            self.parts.check_running("accessibility-bus", launcher)
            return self.run_quietly(
                ["dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                 "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"]) == 0

        wait_for(answers, START_BOUND, "The accessibility bus answering",
                 failure=lambda: self.parts.log("accessibility-bus"))

    def _start_sound_server(self):
        pulse = os.path.join(self.directory, "pulse")
        os.makedirs(pulse, mode=0o700)
        with open(os.path.join(self.directory, "client.conf"), "w") as file:
            file.write("autospawn = no\n")
        self.environment.update(
            PULSE_SERVER="unix:" + os.path.join(pulse, "native"),
            PULSE_RUNTIME_PATH=pulse,
            PULSE_STATE_PATH=os.path.join(self.directory, "state"),
            PULSE_CLIENTCONFIG=os.path.join(self.directory, "client.conf"),
            PULSE_COOKIE=os.path.join(self.directory, "cookie"),
        )
        # No default script (-n): the protocol and the null sink only, which is then the
        # default sink.
        server = self.parts.start(
            "pulseaudio",
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-exit=yes", "--realtime=no", "--high-priority=no",
             "--log-target=stderr", "--log-level=error",
             "--load=module-native-protocol-unix auth-anonymous=1 socket="
             + os.path.join(pulse, "native"),
             f"--load=module-null-sink sink_name={SINK_NAME} format=float32le rate=48000"
             " channels=2"],
            self.environment,
        )

        def default_sink_is_ours():
            self.parts.check_running("pulseaudio", server)
            info = self.output_of(["pactl", "info"])
            return f"Default Sink: {SINK_NAME}" in info

        wait_for(default_sink_is_ours, START_BOUND, "The sound server answering",
                 failure=lambda: self.parts.log("pulseaudio"))

    def run_quietly(self, arguments):
        try:
            return subprocess.run(arguments, env=self.environment, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=STEP_BOUND).returncode
        except subprocess.TimeoutExpired:
            return None

    def output_of(self, arguments):
        try:
            return subprocess.run(arguments, env=self.environment, capture_output=True,
                                  text=True, timeout=STEP_BOUND).stdout
        except subprocess.TimeoutExpired:
            return ""


def launcher_path():
    for directory in ("/usr/libexec", "/usr/lib/at-spi2-core"):
        path = os.path.join(directory, "at-spi-bus-launcher")
        if os.access(path, os.X_OK):
            return path
    raise PartFailed("at-spi-bus-launcher is not installed")


# --- the window through the accessibility bus ------------------------------------------------

def pump_events():
    """Hands the accessibility events that came to their listeners."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def has_state(accessible, state):
    return accessible.getState().contains(state)


def descendants(accessible):
    for child in accessible:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def press(accessible):
    """Runs the accessible's press action, as a screen reader's activate command does."""
    actions = accessible.queryAction()
    for index in range(actions.nActions):
        if actions.getName(index).lower() in ("press", "click"):
            return actions.doAction(index)
    raise AssertionError(f"{accessible.name!r} offers no press action")


def fresh_name(accessible):
    accessible.clearCache()
    return accessible.name


class ThrumletWindow(unittest.TestCase):
    """One application per check, in the session shared by the class."""

    @classmethod
    def setUpClass(cls):
        global pyatspi, Atspi, GLib
        cls.session = Session()
        try:
            cls.session.start()
        except BaseException:
            cls.session.stop()
            raise
        # This process is the screen reader: it finds the buses as the application does.
        os.environ.clear()
        os.environ.update(cls.session.environment)
        # pyatspi's own calls of deprecated library functions are not this test's concern.
        warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
        warnings.filterwarnings("ignore", category=ImportWarning)
        import pyatspi as loaded
        from gi.repository import Atspi as atspi, GLib as glib

        pyatspi, Atspi, GLib = loaded, atspi, glib
        Atspi.set_timeout(*CALL_TIMEOUT)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def setUp(self):
        self.popup_menus = []
        self.app = self.start_application("thrumlet")
        # Cleanups run last first: the application is stopped, then its log read.
        self.addCleanup(self.expect_no_sanitizer_report)
        self.addCleanup(self.session.parts.stop, self.app)
        self.window = wait_for(self.find_window, START_BOUND, "The main window on the bus",
                               failure=lambda: self.session.parts.log("thrumlet"))

    def expect_no_sanitizer_report(self):
        """A sanitizer build of the application reports what it found on its stderr."""
        log = self.session.parts.log("thrumlet")
        self.assertNotRegex(log, r"Sanitizer|runtime error:", log)

    def start_application(self, name):
        return self.session.parts.start(
            name,
            [THRUMLET],
            dict(self.session.environment, QT_QPA_PLATFORM="xcb",
                 QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
        )

    def find_window(self):
        found = self.window_of(self.app, "thrumlet")
        if not found:
            return None
        self.application, window = found
        return window

    def window_of(self, process, name):
        """The application on the bus of the process started as name, and its showing main
        window; None while it is not there yet."""
        self.session.parts.check_running(name, process, "Xvfb")
        try:
            for application in pyatspi.Registry.getDesktop(0):
                if application is None or application.get_process_id() != process.pid:
                    continue
                for window in application:
                    if (window is not None and window.name == WINDOW_TITLE
                            and has_state(window, pyatspi.STATE_SHOWING)):
                        return application, window
        except GLib.GError:
            pass  # the application is still registering
        return None

    def button(self, name, within=None):
        for accessible in descendants(within or self.window):
            if accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON and accessible.name == name:
                return accessible
        raise AssertionError(f"no push button {name!r}")

    def showing_buttons(self):
        return [
            accessible.name
            for accessible in descendants(self.window)
            if accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON
            and has_state(accessible, pyatspi.STATE_SHOWING)
        ]

    def top_level(self, title):
        """The application's showing window of that title, or None."""
        for window in self.application:
            if window is not None and window.name == title and has_state(
                    window, pyatspi.STATE_SHOWING):
                return window
        return None

    # Outside the accessibility bus: the sound server and the rumble tool see the run.
    def capture_streams(self):
        listing = self.session.output_of(["pactl", "list", "short", "source-outputs"])
        return [line for line in listing.splitlines() if line.strip()]

    def rumble_tool_status(self):
        return self.session.run_quietly([RUMBLE])

    def expect_running(self, running):
        state = "running" if running else "idle"
        wait_for(lambda: bool(self.capture_streams()) == running, STEP_BOUND,
                 f"The sound server seeing the capture stream {state}")
        self.assertEqual(self.rumble_tool_status(), 0 if running else 1,
                         f"thrumlet-rumble disagrees that the run is {state}")

    def test_showing_buttons_are_start_and_exit(self):
        self.assertEqual(self.showing_buttons(), ["Start", "Exit"])
        for name in ("Start", "Exit"):
            self.assertTrue(has_state(self.button(name), pyatspi.STATE_VISIBLE), name)
        cancel = self.button("Cancel")
        self.assertFalse(has_state(cancel, pyatspi.STATE_VISIBLE))
        self.assertFalse(has_state(cancel, pyatspi.STATE_SHOWING))

    def test_start_stop_starts_and_stops_a_run(self):
        start_stop = self.button("Start")
        self.expect_running(False)

        press(start_stop)
        wait_for(lambda: fresh_name(start_stop) == "Stop", STEP_BOUND, "Relabelling to Stop")
        self.expect_running(True)
        self.assertEqual(self.showing_buttons(), ["Stop", "Exit"])

        press(start_stop)
        wait_for(lambda: fresh_name(start_stop) == "Start", STEP_BOUND, "Relabelling to Start")
        self.expect_running(False)

        press(start_stop)
        wait_for(lambda: fresh_name(start_stop) == "Stop", STEP_BOUND, "Relabelling to Stop")
        self.expect_running(True)

    def test_window_menu_opens_the_about_box_and_ok_closes_it(self):
        pyatspi.Registry.registerEventListener(self.on_showing, "object:state-changed:showing")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, self.on_showing,
                        "object:state-changed:showing")
        wait_for(lambda: has_state(self.button("Start"), pyatspi.STATE_FOCUSED), STEP_BOUND,
                 "Start/Stop taking the focus")

        # The Menu key, synthesised by the registry as for a screen reader's key command.
        Atspi.generate_keyboard_event(MENU_KEYSYM, None, Atspi.KeySynthType.SYM)
        menu = wait_for(lambda: self.popup_menus and self.popup_menus[-1], STEP_BOUND,
                        "The window menu opening", pump=pump_events)
        items = [child.name for child in menu if child.getRole() == pyatspi.ROLE_MENU_ITEM]
        self.assertIn(ABOUT_ITEM, items)
        about_item = next(child for child in menu if child.name == ABOUT_ITEM)

        # The About box is modal and runs inside the item's action, so the application answers
        # that call only once the box has closed: the missing answer is expected.
        Atspi.set_timeout(*UNANSWERED_CALL_TIMEOUT)
        try:
            press(about_item)
        except GLib.GError as error:
            if "reply" not in error.message:
                raise
        finally:
            Atspi.set_timeout(*CALL_TIMEOUT)

        about = wait_for(lambda: self.top_level(ABOUT_TITLE), STEP_BOUND, "The About box opening")
        self.assertEqual(
            [a.name for a in descendants(about) if a.getRole() == pyatspi.ROLE_PUSH_BUTTON],
            ["OK"])
        press(self.button("OK", within=about))
        wait_for(lambda: self.top_level(ABOUT_TITLE) is None, STEP_BOUND,
                 "The About box closing")
        self.assertIsNotNone(self.top_level(WINDOW_TITLE), "the main window went too")
        self.assertIsNone(self.app.poll(), "the application ended")

    def on_showing(self, event):
        if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_POPUP_MENU:
            self.popup_menus.append(event.source)

    def switch_on(self, window, running_before):
        """Presses Start and waits until the run's capture stream has joined the others."""
        start_stop = self.button("Start", within=window)
        press(start_stop)
        wait_for(lambda: fresh_name(start_stop) == "Stop", STEP_BOUND, "Relabelling to Stop")
        wait_for(lambda: len(self.capture_streams()) == running_before + 1, STEP_BOUND,
                 "The sound server seeing the new run's capture stream")

    def started_and_switched_on(self, name, running_before):
        process = self.start_application(name)
        self.addCleanup(self.session.parts.stop, process)
        _, window = wait_for(lambda: self.window_of(process, name), START_BOUND,
                             f"The main window of {name} on the bus",
                             failure=lambda: self.session.parts.log(name))
        self.switch_on(window, running_before)
        return process

    def expect_ends_at_sigterm(self, process, name):
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(STEP_BOUND)
        except subprocess.TimeoutExpired:
            status = None
        self.assertIsNotNone(status, f"{name} still runs {STEP_BOUND:.0f} s after SIGTERM")
        self.assertEqual(status, 0, self.session.parts.log(name))

    def test_two_running_windows_end_at_sigterm_in_either_order(self):
        """Two windows of one user, both switched on, share the vibration event; whichever is
        ended first ends at once, and the other runs on until its own turn."""
        self.switch_on(self.window, 0)
        later = self.started_and_switched_on("thrumlet-later", 1)
        self.expect_ends_at_sigterm(later, "thrumlet-later")
        self.assertIsNone(self.app.poll(), "the other window ended too")
        third = self.started_and_switched_on("thrumlet-third", 1)
        self.expect_ends_at_sigterm(self.app, "thrumlet")
        self.assertIsNone(third.poll(), "the other window ended too")
        self.expect_ends_at_sigterm(third, "thrumlet-third")

    def test_exit_ends_the_application(self):
        press(self.button("Exit"))
        try:
            status = self.app.wait(STEP_BOUND)
        except subprocess.TimeoutExpired:
            status = None
        self.assertIsNotNone(status, f"the application still runs {STEP_BOUND:.0f} s after Exit")
        self.assertEqual(status, 0, self.session.parts.log("thrumlet"))


def main():
    global THRUMLET, RUMBLE
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--thrumlet", required=True)
    parser.add_argument("--rumble", required=True)
    parser.add_argument("--gtest_filter", default="*")
    arguments = parser.parse_args()
    THRUMLET, RUMBLE = arguments.thrumlet, arguments.rumble
    unittest_arguments = [sys.argv[0], "-v"]
    for pattern in arguments.gtest_filter.split(":"):
        unittest_arguments += ["-k", pattern]
    unittest.main(argv=unittest_arguments)


if __name__ == "__main__":
    main()
