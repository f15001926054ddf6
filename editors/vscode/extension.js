// Starts veskls, the language server of veskasm sources, for the files of
// the "vesk" language. The program comes from the setting veskls.path
// (default: veskls on PATH); the workspace folder is its root, which
// include names are relative to.
'use strict';

const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client;

// The layout of formatting: only what the settings give; an indentation
// of -1 leaves it to the editor's tab size and its choice of blanks or tabs.
function formatting(config) {
  const layout = {
    nest: config.get('formatting.nest', 0),
    commentColumn: config.get('formatting.commentColumn', 40),
  };
  const indent = config.get('formatting.indent', -1);
  if (indent >= 0) layout.indent = indent;
  return layout;
}

function activate(context) {
  const config = vscode.workspace.getConfiguration('veskls');
  const command = config.get('path', 'veskls');
  const folder = vscode.workspace.workspaceFolders && vscode.workspace.workspaceFolders[0];
  const server = {
    command,
    args: [],
    transport: TransportKind.stdio,
    options: folder ? { cwd: folder.uri.fsPath } : undefined,
  };
  client = new LanguageClient('veskls', 'veskls', { run: server, debug: server }, {
    documentSelector: [{ scheme: 'file', language: 'vesk' }],
    initializationOptions: {
      mainFiles: config.get('mainFiles', []),
      arguments: config.get('arguments', []),
      optionsFile: config.get('optionsFile', ''),
      skippedDiagnostics: config.get('skippedDiagnostics', false),
      formatting: formatting(config),
    },
  });
  context.subscriptions.push({ dispose: () => client && client.stop() });
  context.subscriptions.push(vscode.workspace.onDidChangeConfiguration((e) => {
    if (e.affectsConfiguration('veskls'))
      vscode.window.showInformationMessage('veskls settings changed: reload the window to apply them.');
  }));
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
