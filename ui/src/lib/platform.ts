/** True on a macOS host, detected the way the native side expects: the platform string holds "MAC". */
export function isMacPlatform(platform: string = globalThis.navigator?.platform ?? ''): boolean {
  return platform.toUpperCase().includes('MAC');
}
