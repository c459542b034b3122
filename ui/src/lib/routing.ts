export type Route = 'home' | 'settings' | 'history';

/** The main window's screen for a URL fragment: "#/settings", "#/history", else home. */
export function routeFromHash(hash: string): Route {
  const path = hash.startsWith('#/') ? hash.slice(2) : hash;
  if (path === 'settings' || path === 'history') return path;
  return 'home';
}

export function hashForRoute(route: Route): string {
  return route === 'home' ? '#/' : `#/${route}`;
}

/** The capsule view is chosen once per page load, by an exact fragment. */
export function isCapsuleHash(hash: string): boolean {
  return hash === '#capsule';
}

export function navigateTo(route: Route): void {
  setHash(hashForRoute(route));
}

export function setHash(hash: string): void {
  window.location.hash = hash;
}
