// The program that ships (built without VESKAR_AUTOMATION) refuses WebKit's
// WebDriver even when asked: no session is ever made. Run by the tree
// without automation (ui_window_refused).
import { expect, it } from 'vitest';
import { Driver } from './webdriver';
import { required } from './window';

it('the shipped program refuses an automation session and runs on undriven', async () => {
  const driver = await Driver.start(required('VESKAR_WEBDRIVER'), process.env);
  try {
    // WebKit's driver waits for a refused session without end: the request
    // stays open until the program and the driver are gone.
    const session = driver.newSession(required('VESKAR_PROGRAM'), ['--automation']).then(
      () => 'a session was made',
      () => 'no session',
    );
    const refusal = 'veskar: automation refused: this build does not allow it\n';
    // A program that let itself be driven ends the wait with its session.
    await Promise.race([driver.waitForOutput(refusal), session]);
    expect(driver.output).toContain(refusal);
    // Still running: refused, not failed.
    const programs = driver.children();
    expect(programs).toHaveLength(1);
    for (const pid of programs) process.kill(pid, 'SIGTERM');
    await driver.stop();
    expect(await session).toBe('no session');
  } finally {
    for (const pid of driver.children()) process.kill(pid, 'SIGKILL');
    await driver.stop();
  }
});
