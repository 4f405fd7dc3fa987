// The SDK client's tool call that finds Harlo closed, with MCP switched on:
// the bridge starts Harlo and, while it waits, reports progress under the
// token the SDK chose, until Harlo comes up and answers the call.

import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  REQUEST, bridgeBinary, closeAndExpectCleanExit, connectBridge, sdk, sdkTest, signal, socketPath,
  tempHome, within,
} from './harness.mjs';
import { startApp } from './sdk_app.mjs';

// How long after the start the test brings the app up: long enough for a
// few progress notifications, well inside the bridge's twenty seconds.
const APP_COMES_UP_AFTER_MS = 3_000;

// A folder like the app's: the bridge as harlo-mcp beside a Harlo that
// starts nothing (the test brings the app up itself). Returns the bridge's
// path there.
function installBesideApp(home) {
  const bin = path.join(home, 'bin');
  mkdirSync(bin);
  const bridge = path.join(bin, 'harlo-mcp');
  symlinkSync(bridgeBinary(), bridge);
  writeFileSync(path.join(bin, 'Harlo'), '#!/bin/sh\nexit 0\n');
  chmodSync(path.join(bin, 'Harlo'), 0o755);
  return bridge;
}

function switchMcpOn(home) {
  const data = path.join(home, 'Library', 'Application Support', 'Harlo');
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, 'preferences.json'), '{"mcp":{"enabled":true}}');
}

sdkTest('a tool call that starts Harlo hears progress until Harlo answers it', async (t) => {
  const home = tempHome(t);
  switchMcpOn(home);
  const session = await connectBridge(t, home, {}, () => {}, installBesideApp(home));
  const { client } = session;

  const { McpServer, z } = sdk;
  let app;
  t.after(() => app?.stop());
  const progress = [];
  const firstProgress = signal();
  const call = client.callTool({ name: 'list_tables', arguments: { connection_id: 'c1' } },
                               undefined, {
    ...REQUEST,
    onprogress: (update) => {
      progress.push(update);
      firstProgress.resolve();
    },
  });
  await within(firstProgress.promise, 'the first progress notification');
  await new Promise((resolve) => setTimeout(resolve, APP_COMES_UP_AFTER_MS));
  app = await startApp(socketPath(home), () => {
    const server = new McpServer({ name: 'Harlo stand-in', version: '1' });
    server.registerTool('list_tables', {
      description: 'Lists tables.',
      inputSchema: { connection_id: z.string() },
    }, async ({ connection_id }) => ({ content: [{ type: 'text', text: `tables of ${connection_id}` }] }));
    return server;
  });

  const result = await within(call, 'the answer of the started app');
  assert.deepEqual(result.content, [{ type: 'text', text: 'tables of c1' }]);

  // The first as the wait began, then about one a second while the app was
  // away, counting up the seconds of the twenty, each saying what happens.
  assert.ok(progress.length >= 3, `only ${progress.length} progress notifications`);
  progress.forEach((update, i) => {
    assert.deepEqual(update, { progress: update.progress, total: 20, message: 'Starting Harlo…' });
    if (i === 0) assert.equal(update.progress, 0);
    else assert.ok(update.progress > progress[i - 1].progress, 'progress goes up');
  });
  assert.deepEqual(session.errors, []);  // no progress for a token the SDK no longer knows
  await closeAndExpectCleanExit(session);
});
