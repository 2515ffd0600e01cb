// How the program's version reads at the foot of every page: the release
// numbers, then the pre-release, if any, in words ("0.1.0-rc.2" reads
// "0.1.0 · RC 2"). Build metadata is not shown. The build reads the version
// from the application configuration and hands the page this text.
export function versionText(version: string): string {
  const match = /^(\d+\.\d+\.\d+)(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/.exec(version);
  if (!match) throw new Error(`not a semantic version: "${version}"`);
  const [, release, preRelease] = match;
  if (!preRelease) return release!;
  return `${release} · ${preRelease.split(".").join(" ").toUpperCase()}`;
}
