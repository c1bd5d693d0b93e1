// What the real program says the page can call, and the policy it serves the
// page under: printed by the C++ program veskar_command_list, built from the
// same registration the program runs. CTest passes its path in
// VESKAR_COMMAND_LIST; run by hand, the build trees are looked in.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export interface ProgramSurface {
  commands: string[];
  plugins: string[];
  content_security_policy: string;
  /** The keys a command reads inside a nested record argument, by command and argument. */
  records: Record<string, Record<string, string[]>>;
}

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

/** The program |name| that the build makes under app/: where |variable| says, else in a build tree. */
export function builtProgram(name: string, variable: string): string {
  const given = process.env[variable];
  if (given !== undefined && given !== '') return given;
  for (const tree of ['build', 'build-asan']) {
    const candidate = join(repo, tree, 'app', name);
    if (existsSync(candidate)) return candidate;
  }
  throw new Error(`${name} is not built: build the program and its tests (scripts/build sanitize) or set ${variable}`);
}

let surface: ProgramSurface | undefined;

export function programSurface(): ProgramSurface {
  if (surface === undefined) {
    // A sanitized build reports leaks of libraries it does not own at exit.
    const env = { ...process.env, ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:detect_leaks=0` };
    surface = JSON.parse(execFileSync(builtProgram('veskar_command_list', 'VESKAR_COMMAND_LIST'), { encoding: 'utf8', env })) as ProgramSurface;
  }
  return surface;
}
