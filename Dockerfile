# The server in a container: a build stage on Debian 12 and a runtime stage
# with only the runtime libraries and the installed tree.
#   docker build --build-arg ZDR_COMMIT=$(git describe --always --dirty) -t zdr_server .
#   docker run -p 32887:32887/udp -v zdr-data:/var/lib/zdr_server zdr_server
# or with buildah (the HEALTHCHECK is a Docker-format field: keep it so):
#   buildah bud --format docker --build-arg ZDR_COMMIT=... -t zdr_server .
# The data volume needs client.exe (players join only with the client whose
# file it is); configuration comes from ZDR_ environment variables
# (ZDR_NAME, ZDR_GAMEMODE, ...) or a server_config.ini in the volume.
# scripts/ci_container.sh builds and runs this image in CI.
FROM debian:12 AS build
WORKDIR /src
# The build tools first, so that a layer cache keeps them while the
# sources change.
COPY setup.sh ./
RUN ./setup.sh
COPY . .
# The sources come without .git: the commit is handed in, for --version and
# the ready line.
ARG ZDR_COMMIT=
RUN ZDR_COMMIT="$ZDR_COMMIT" scripts/runtime_tree.sh /out /tmp/build && rm -rf /tmp/build

FROM debian:12-slim
COPY scripts/runtime_tree.sh /tmp/runtime_tree.sh
# apt's lists and package caches are tens of megabytes the image does not need.
RUN apt-get update \
 && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      $(sh /tmp/runtime_tree.sh --packages) \
 && apt-get clean \
 && rm -rf /var/lib/apt/lists/* /var/cache/apt/*.bin /var/log/apt /var/log/dpkg.log /tmp/runtime_tree.sh \
 && useradd --system --uid 10001 --home-dir /var/lib/zdr_server --create-home zdr
COPY --from=build /out/ /
USER zdr
VOLUME /var/lib/zdr_server
ENV ZDR_PORT=32887
EXPOSE 32887/udp
HEALTHCHECK --interval=15s --timeout=10s --start-period=60s --retries=3 \
  CMD zdr_query "127.0.0.1:${ZDR_PORT}" > /dev/null || exit 1
ENTRYPOINT ["/usr/local/bin/zdr_server", "--dir", "/var/lib/zdr_server"]
