// The page benchmarks run the release build's outputs (build/default) unless the environment
// names others. Imported first: the test helpers read these variables as they load.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const build = path.join(repo, 'build', 'default');
process.env.TOVI_BINARY ??= path.join(build, 'core', 'tovi');
process.env.TOVI_HIDSIM ??= path.join(build, 'tests', 'hidsim', 'libhidsim_preload.so');
process.env.TOVI_X11_PROBE ??= path.join(build, 'tests', 'x11_probe');
process.env.TOVI_TRAY_HOST ??= path.join(build, 'tests', 'tray_host');
