/** The speech providers whose results arrive while the user is still speaking. */
const STREAMING_PROVIDERS = new Set(['deepgram', 'assemblyai']);

export function streamsWhileSpeaking(provider: string): boolean {
  return STREAMING_PROVIDERS.has(provider);
}

/**
 * What has been heard so far: the finished part of the transcript (each final result carries the
 * whole of it) followed by the utterance still being spoken.
 */
export function liveWords(finalTranscript: string, partial: string): string {
  return [finalTranscript.trim(), partial.trim()].filter((part) => part !== '').join(' ');
}
