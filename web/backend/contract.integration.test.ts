// The page's row types (contract.ts `TableRows`) against the tables keldrin-services serves:
// every column of every table, the kind of value it carries and whether it may be null, so a
// column renamed, retyped or made nullable on one side only fails here. The page's side is read
// from the types themselves with the TypeScript compiler.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import ts from 'typescript';
import { expect, test } from 'vitest';
import { servicesBinary, settingsFile } from '../test-support/services.ts';

/** How a column travels in JSON: what the page and the services must agree on. */
type WireType = 'string' | 'number' | 'boolean' | 'json';
type Columns = Record<string, Record<string, `${WireType}${'' | ' | null'}`>>;

const wireOfServiceType: Record<string, WireType> = {
  text: 'string',
  timestamp: 'string',
  integer: 'number',
  boolean: 'boolean',
  json: 'json',
};

function servicesColumns(): Columns {
  const dataDir = mkdtempSync(join(tmpdir(), 'keldrin-tables-'));
  try {
    const run = spawnSync(
      servicesBinary(),
      ['--settings', settingsFile(), '--data', dataDir, 'tables'],
      { encoding: 'utf8' },
    );
    if (run.status !== 0) throw new Error(`keldrin-services tables failed: ${run.stderr}`);
    const catalog = JSON.parse(run.stdout) as Record<
      string,
      Record<string, { type: string; nullable?: boolean }>
    >;
    return Object.fromEntries(
      Object.entries(catalog).map(([table, columns]) => [
        table,
        Object.fromEntries(
          Object.entries(columns).map(([name, column]) => [
            name,
            `${wireOfServiceType[column.type] ?? column.type}${column.nullable ? ' | null' : ''}` as const,
          ]),
        ),
      ]),
    ) as Columns;
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
}

function wireOfPageType(type: ts.Type): WireType {
  const parts = type.isUnion() ? type.types : [type];
  const all = (flags: ts.TypeFlags) => parts.every((part) => (part.flags & flags) !== 0);
  if (all(ts.TypeFlags.StringLike)) return 'string';
  if (all(ts.TypeFlags.NumberLike)) return 'number';
  if (all(ts.TypeFlags.BooleanLike)) return 'boolean';
  return 'json';
}

function pageColumns(): Columns {
  const contract = resolve(import.meta.dirname, 'contract.ts');
  const program = ts.createProgram([contract], {
    strict: true,
    noEmit: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    allowImportingTsExtensions: true,
    types: [],
  });
  const checker = program.getTypeChecker();
  const module = checker.getSymbolAtLocation(program.getSourceFile(contract)!)!;
  const rows = checker.getExportsOfModule(module).find((symbol) => symbol.name === 'TableRows')!;
  const columns: Columns = {};
  for (const table of checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(rows))) {
    columns[table.name] = {};
    for (const column of checker.getPropertiesOfType(checker.getTypeOfSymbol(table))) {
      const type = checker.getTypeOfSymbol(column);
      const nullable = type.isUnion() && type.types.some((t) => t.flags & ts.TypeFlags.Null);
      const wire = wireOfPageType(checker.getNonNullableType(type));
      columns[table.name]![column.name] = `${wire}${nullable ? ' | null' : ''}`;
    }
  }
  return columns;
}

test('every table the page reads has the columns, types and nulls keldrin-services serves', () => {
  expect(pageColumns()).toEqual(servicesColumns());
});
