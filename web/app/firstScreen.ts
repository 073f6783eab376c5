// What the shell said about the stored session when it served the page, and what a person
// already typed into the sign-in screen drawn before the script ran (index.html).

/** "unknown" outside the shell, or when the keychain had not answered when the page was served. */
export type SessionHint = 'stored' | 'none' | 'unknown';

export function sessionHint(root: HTMLElement = document.documentElement): SessionHint {
  const said = root.dataset.session;
  return said === 'stored' || said === 'none' ? said : 'unknown';
}

/** The phone number typed into the drawn sign-in screen before the page took it over. */
export function typedPhone(root: ParentNode = document): string {
  const field = root.querySelector<HTMLInputElement>(
    '[data-first-screen="sign-in"] input[type="tel"]',
  );
  return field?.value ?? '';
}
