import type { BridgeMessage, MessageHandler } from './protocol';

/**
 * The desktop shell's message handler. Outside the shell nothing answers: tests and the dev
 * server plug the in-memory native side in from outside (src/dev/plugFake.ts) before the page's
 * scripts run.
 */
function handler(): MessageHandler {
  const sayo = window.webkit?.messageHandlers?.sayo;
  if (!sayo)
    throw 'Not running inside the Sayo desktop application: there is no native side to talk to';
  return sayo;
}

function textOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * Sends one message and unwraps the reply: `{ok}` resolves with its value, `{err}` rejects
 * with the plain error text (never an Error object).
 */
export async function send<T = unknown>(message: BridgeMessage): Promise<T> {
  let reply: unknown;
  try {
    reply = await handler().postMessage(message);
  } catch (error) {
    throw textOf(error);
  }
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw `Malformed reply from the native side: ${reply}`;
    }
  }
  if (reply !== null && typeof reply === 'object') {
    if ('err' in reply) throw textOf((reply as { err: unknown }).err);
    if ('ok' in reply) return (reply as { ok: T }).ok;
  }
  throw `Malformed reply from the native side: ${JSON.stringify(reply)}`;
}
