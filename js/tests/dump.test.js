'use strict';
// kesto.dump against `kesto dump --json`: the same objects, from paths and from bytes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const kesto = require('kesto');
const { samples, runTool, scratchDir } = require('./common.js');

test('dump of each sample equals the tool\'s JSON', () => {
  assert.ok(samples.length >= 4);
  for (const file of samples) {
    const expected = JSON.parse(runTool(['dump', '--json', file]));
    assert.deepStrictEqual(kesto.dump(file), expected, file);
    assert.deepStrictEqual(kesto.dump(fs.readFileSync(file), { name: file }), expected, file);
  }
});

test('only and fullRelocations mean what --only and --full-relocations do', () => {
  const file = samples.find((name) => name.endsWith('icons32.exe'));
  const cases = [
    [['--only', 'resources,version_info'], { only: ['resources', 'version_info'] }],
    [['--relocations', 'full'], { fullRelocations: true }],
  ];
  for (const [args, options] of cases) {
    const expected = JSON.parse(runTool(['dump', '--json', ...args, file]));
    assert.deepStrictEqual(kesto.dump(file, options), expected, args.join(' '));
  }
});

test('an input that is no image gives the tool\'s object with its reason', (t) => {
  const dir = scratchDir(t);
  for (const [name, content] of [
    ['empty.exe', ''],
    ['text.exe', 'MZ but nothing more'],
  ]) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, content);
    const expected = JSON.parse(runTool(['dump', '--json', file]));
    const result = kesto.dump(file);
    assert.deepStrictEqual(result, expected, name);
    assert.equal(typeof result.errors.input.message, 'string');
    assert.equal(kesto.dump(Buffer.from(content)).file, '<bytes>');
  }
});

test('numbers above 2^53 read as JSON.parse reads them, the exact value beside', () => {
  // A PE32+ image whose ImageBase is 2^63 + 1: the dump keeps the digits in image_base_hex.
  const file = samples.find((name) => name.endsWith('icons64.dll'));
  const bytes = Buffer.from(fs.readFileSync(file));
  const optionalHeader = bytes.readUInt32LE(0x3c) + 24;
  bytes.writeBigUInt64LE(0x8000000000000001n, optionalHeader + 24);
  const result = kesto.dump(bytes);
  const imageBase = result.optional_header.image_base;
  assert.equal(imageBase, 2 ** 63);
  assert.equal(result.optional_header.image_base_hex, '0x8000000000000001');
});

test('a wrong option or input is a TypeError', () => {
  const file = samples[0];
  assert.throws(() => kesto.dump(file, { onlyy: ['dos'] }), { name: 'TypeError', message: /onlyy/ });
  assert.throws(() => kesto.dump(file, { only: ['no_such_part'] }), { name: 'TypeError', message: /no_such_part/ });
  assert.throws(() => kesto.dump(42), TypeError);
  assert.throws(() => kesto.dump(path.join(file, 'missing')), { code: 'ENOTDIR' });
});
