// Prints the gzip size of the production bundle (run `npm run build` first).
import { readdirSync, readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { gzipSync } from 'node:zlib';

const assets = join(import.meta.dirname, '..', 'dist', 'assets');
const rows = readdirSync(assets)
  .filter((f) => ['.js', '.css'].includes(extname(f)))
  .map((file) => {
    const bytes = readFileSync(join(assets, file));
    return { file, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
  });

const kb = (n) => `${(n / 1024).toFixed(1)} kB`;
for (const r of rows)
  console.log(`${r.file.padEnd(32)} ${kb(r.raw).padStart(10)} ${kb(r.gzip).padStart(10)} gzip`);
for (const ext of ['.js', '.css']) {
  const total = rows.filter((r) => r.file.endsWith(ext)).reduce((s, r) => s + r.gzip, 0);
  console.log(`loaded by the app ${ext.slice(1).toUpperCase()}: ${kb(total)} gzip`);
}
