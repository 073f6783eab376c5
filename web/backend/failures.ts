// What the page can tell about a failure: the text an alert shows, and what a failed server
// function call carries from the server (the client library puts the reply in `context`).

/** What an alert says about a failure: its message when it carries one, else its text form. */
export function failureText(failure: unknown): string {
  const message = (failure as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' ? message : String(failure);
}

function functionReply(error: unknown): Response | undefined {
  const context = (error as { context?: unknown } | null | undefined)?.context;
  return context instanceof Response ? context : undefined;
}

/** The HTTP status of a failed server function call, when the server answered. */
export function functionErrorStatus(error: unknown): number | undefined {
  return functionReply(error)?.status;
}

/**
 * What a failed server function call says about itself: the server's reply body when it sent
 * one, else the error's own message, else "no data".
 */
export async function functionFailureDetail(error: unknown): Promise<string> {
  const reply = functionReply(error);
  if (reply) {
    try {
      return await reply.text();
    } catch {
      // An unreadable reply body: fall back to the error's own message.
    }
  }
  const message = (error as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : 'no data';
}
