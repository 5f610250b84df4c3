'use strict';
// What the package's tests share: the kesto tool they compare with, the sample files,
// and scratch folders.
const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const tool = process.env.KESTO_TOOL;
const samplesDir = process.env.KESTO_SAMPLES;
if (!tool || !samplesDir) throw new Error('KESTO_TOOL and KESTO_SAMPLES must be set');

// The sample images: PE32 and PE32+, with and without icons, one with a damaged tree.
const samples = fs
  .readdirSync(samplesDir)
  .filter((name) => /\.(exe|dll)$/.test(name))
  .sort()
  .map((name) => path.join(samplesDir, name));

// Runs the tool: its standard output. Status 1 (some input is no image, some edit
// failed) is allowed where `allowed` says; anything else throws.
function runTool(args, allowed = [0, 1]) {
  const run = spawnSync(tool, args, { encoding: 'latin1' });
  if (run.error) throw run.error;
  if (!allowed.includes(run.status)) {
    throw new Error(`kesto ${args.join(' ')}: status ${run.status}: ${run.stderr}`);
  }
  return run.stdout;
}

function scratchDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesto-npm-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

module.exports = { tool, samples, samplesDir, runTool, scratchDir };
