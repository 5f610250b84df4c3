'use strict';
// The installed package itself: what it holds, that it needs no build or install step,
// and that its TypeScript declarations name what it exports.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const kesto = require('kesto');

const packageDir = path.dirname(require.resolve('kesto/package.json'));

function filesBelow(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? filesBelow(path.join(dir, entry.name)) : [path.join(dir, entry.name)]
  );
}

test('the package has no install script, no native addon and no dependencies', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(packageDir, 'package.json'), 'utf8'));
  assert.equal(manifest.name, 'kesto');
  assert.equal(manifest.scripts, undefined);
  assert.equal(manifest.dependencies, undefined);
  assert.equal(manifest.gypfile, undefined);
  const files = filesBelow(packageDir).map((file) => path.relative(packageDir, file)).sort();
  assert.deepEqual(files, [
    'README.md', 'index.d.ts', 'index.js', 'kesto-wasm.js', 'kesto-wasm.wasm', 'package.json', 'rcedit.d.ts', 'rcedit.js',
  ]);
  // Nothing in it is a program to run.
  if (process.platform !== 'win32') {
    for (const file of files) assert.equal(fs.statSync(path.join(packageDir, file)).mode & 0o111, 0, file);
  }
});

test('loading the package leaves the process\'s handlers alone', () => {
  // A module that took over uncaughtException or unhandledRejection would change how the
  // caller's own errors end the process.
  // The test runner has handlers of its own: a fresh process loads the package.
  const counts = execFileSync(process.execPath, ['-e', `require(${JSON.stringify(packageDir)});
    console.log(process.listenerCount('uncaughtException'), process.listenerCount('unhandledRejection'))`],
  { encoding: 'utf8' });
  assert.equal(counts.trim(), '0 0');
});

test('the declarations name every export, and every error class of the library', () => {
  const declarations = fs.readFileSync(path.join(packageDir, 'index.d.ts'), 'utf8');
  const declared = [...declarations.matchAll(/^export (?:function|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual([...new Set(declared)].sort(), Object.keys(kesto).sort());
  for (const [name, value] of Object.entries(kesto)) {
    if (name === 'KestoError' || typeof value !== 'function' || !/^[A-Z]/.test(name)) continue;
    assert.ok(value.prototype instanceof kesto.KestoError, name);
    assert.ok(Number.isInteger(value.code) && value.code > 0, name);
  }
});
