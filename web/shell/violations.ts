// Content-security violations inside the shell are reported to the native side, which logs
// them; nothing is shown to the user and every failure is ignored.
import { invokeShell, isShell } from './bridge.ts';

type ViolationFields = Pick<
  SecurityPolicyViolationEvent,
  'effectiveDirective' | 'blockedURI' | 'sourceFile' | 'lineNumber'
>;

/** "<directive> <blocked address or (inline)> @ <source file>:<line>" */
export function violationReport(event: ViolationFields): string {
  const blocked = event.blockedURI || '(inline)';
  const line = Number.isFinite(event.lineNumber) ? event.lineNumber : 0;
  return `${event.effectiveDirective} ${blocked} @ ${event.sourceFile || ''}:${line}`;
}

let reporting = false;

export function reportPolicyViolations(): void {
  // One listener for the life of the page, however often the page root mounts.
  if (!isShell() || reporting) return;
  reporting = true;
  document.addEventListener('securitypolicyviolation', (event) => {
    invokeShell('csp_violation', { report: violationReport(event) }).catch(() => undefined);
  });
}
