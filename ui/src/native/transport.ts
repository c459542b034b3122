import type { BridgeMessage, MessageHandler } from './protocol';

let fallback: Promise<MessageHandler> | undefined;

function resolveHandler(): Promise<MessageHandler> {
  const real = window.webkit?.messageHandlers?.sayo;
  if (real) return Promise.resolve(real);
  // Not inside the desktop shell (a plain browser, the dev page, browser tests): play the
  // native side in memory. Loaded on demand so the shipped bundle does not carry it.
  fallback ??= import('./fake').then((m) => m.connectFallbackBridge(window));
  return fallback;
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
  const handler = await resolveHandler();
  let reply: unknown;
  try {
    reply = await handler.postMessage(message);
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
